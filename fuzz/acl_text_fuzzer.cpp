// Feeds arbitrary text to aclFromText, the reader of the ACL file that an operator names on the
// daemon's command line and of the ACL cache. Any input must end in an ACL or in one of the
// documented failures; an ACL that was read must write a stored form that reads back to the same
// text. Build with -fsanitize=fuzzer and link zrb_acl.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <boost/system/system_error.hpp>

#include "quarn/exception/Exceptions.h"
#include "quarn/logging/Logger.h"
#include "shared/acl/ACL.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/exception/JSONParsingException.h"
#include "shared/exception/UnsupportedVersionException.h"
#include "shared/io/acl/ACLJSON.h"

namespace {

// The documented outcomes of a refused text; anything else escapes and ends the run.
std::shared_ptr<zrb::acl::ACL> readOrNull(const std::string& text) {
  try {
    return zrb::io::aclFromText(text);
  } catch (const zrb::exception::JSONParsingException&) {
  } catch (const zrb::exception::UnsupportedVersionException&) {
  } catch (const zrb::exception::IllegalArgumentException&) {
    // A company map that breaks the model's rules (an empty company or rule name).
  } catch (const boost::system::system_error&) {
    // A top level that is no object.
  } catch (const quarn::exception::QuarnException&) {
    // A key text that the platform cannot decode.
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    quarn::logging::Logger::setStandardErrorEnabled(false);
    return true;
  }();
  (void)quiet;
  const std::shared_ptr<zrb::acl::ACL> acl =
      readOrNull(std::string(reinterpret_cast<const char*>(data), size));
  if (!acl) return 0;
  // What the cache would store must read back, and write the very same text again.
  const std::string stored = zrb::io::aclToText(acl);
  const std::shared_ptr<zrb::acl::ACL> again = zrb::io::aclFromText(stored);
  if (zrb::io::aclToText(again) != stored) std::abort();
  if (again->getTimestamp() != acl->getTimestamp()) std::abort();
  if (again->getAllowedPublicKeys().size() > acl->getAllowedPublicKeys().size()) std::abort();
  return 0;
}
