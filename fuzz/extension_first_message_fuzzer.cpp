// Feeds arbitrary bytes as an extension's first message, the target that any listed user sends
// before the gateway decides anything: the parse, the log text of a refusal and the user's ACL
// decision on what was parsed. Any input must end in a target or in one of the documented
// failures; a target has a host and a port in 1..65535, and written back in the message's form
// it parses to the same target; the log text of any message is printable and bounded; the ACL
// allows nothing on a port no rule names. Build with -fsanitize=fuzzer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "gateway/common/ClientTextForLog.h"
#include "gateway/extension/TargetSpec.h"
#include "quarn/logging/Logger.h"
#include "quarn/secureio/CorvathAccessRule.h"
#include "shared/acl/UserACL.h"
#include "shared/exception/IllegalStateException.h"

namespace {

using zrb::core::TargetSpec;

// The documented outcomes of a refused message, with the refusal's text; anything else escapes
// and ends the run.
bool parse(std::string_view message, TargetSpec& spec, std::string& refusal) {
  try {
    spec = zrb::core::parseTargetSpec(message);
    return true;
  } catch (const std::invalid_argument& e) {
    refusal = e.what();
  } catch (const std::out_of_range& e) {
    refusal = e.what();
  } catch (const zrb::exception::IllegalStateException& e) {
    refusal = e.what();
  }
  return false;
}

// At most the first kMaximumLoggedClientText bytes are logged, each as itself or as a \xNN
// escape, then the mark of a cut; a short printable text stays as it is.
void checkLogText(std::string_view text) {
  const std::string logged = zrb::core::clientTextForLog(text);
  constexpr std::size_t kMarkBytes = 40;  // "...[cut, N bytes]"
  if (logged.size() > 4 * zrb::core::kMaximumLoggedClientText + kMarkBytes) std::abort();
  for (const char c : logged) {
    if (c < 0x20 || c > 0x7e) std::abort();
  }
  bool printable = text.size() <= zrb::core::kMaximumLoggedClientText;
  for (const char c : text) printable = printable && c >= 0x20 && c <= 0x7e;
  if (printable && logged != text) std::abort();
}

// One user's rules of each kind: names, a name suffix, an IPv4 network, an IPv6 address, any
// host; none of them on port 9.
const zrb::acl::UserACL& userACL() {
  using quarn::secureio::CorvathAccessRule;
  static const zrb::acl::UserACL acl({
      CorvathAccessRule::createCorvathAccessRule("intranet.example.test", {80, 443}),
      CorvathAccessRule::createCorvathAccessRule("*.example.test", {8080}),
      CorvathAccessRule::createCorvathAccessRule("10.20.0.0/16", {22, 3389}),
      CorvathAccessRule::createCorvathAccessRule("fd00::1", {5432}),
      CorvathAccessRule::createCorvathAccessRule("*", {7}),
  });
  return acl;
}

}  // namespace

// A host without a port is logged as a warning; the log stays quiet while fuzzing.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarn::logging::Logger::setStandardErrorEnabled(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  checkLogText(message);
  TargetSpec spec;
  std::string refusal;
  if (!parse(message, spec, refusal)) {
    checkLogText(refusal);
    return 0;
  }
  if (spec.host.empty() || spec.port == 0) std::abort();
  if (spec.host.find('|') != std::string::npos) std::abort();
  const std::string written = spec.host + ":" + std::to_string(spec.port) + "|" +
                              std::to_string(spec.connectTimeoutMs) + "|" +
                              std::to_string(spec.readTimeoutMs) + "|" +
                              std::to_string(spec.writeTimeoutMs);
  TargetSpec again;
  if (!parse(written, again, refusal)) std::abort();
  if (again.host != spec.host || again.port != spec.port ||
      again.connectTimeoutMs != spec.connectTimeoutMs ||
      again.readTimeoutMs != spec.readTimeoutMs || again.writeTimeoutMs != spec.writeTimeoutMs) {
    std::abort();
  }
  const bool allowed = userACL().isAccessAllowed(spec.host, spec.port);
  if (allowed != userACL().isAccessAllowed(spec.host, spec.port)) std::abort();
  if (userACL().isAccessAllowed(spec.host, 9)) std::abort();
  return 0;
}
