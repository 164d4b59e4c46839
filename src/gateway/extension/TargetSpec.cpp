/*
 * Turns the text of an extension's first message into a TargetSpec. Everything after the first '|'
 * is split into time limit fields, and the part before it is split at its last ':' into host and
 * port. Fields that are left out or empty keep the TargetSpec defaults.
 */
#include "gateway/extension/TargetSpec.h"

#include <limits>
#include <vector>

#include "quarn/logging/Logger.h"
#include "shared/exception/IllegalStateException.h"

namespace zrb::core {
namespace {

// The standard unsigned conversion (leading white space and a sign accepted, the number ends at
// the first non-digit; "-1" wraps to the largest value, as the conversion defines).
std::uint64_t toNumber(const std::string& text) { return std::stoull(text); }

std::uint32_t toTimeLimit(const std::string& field) {
  const std::uint64_t value = toNumber(field);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Clamps rather than throws: "5000000000" gives 4294967295.
  return static_cast<std::uint32_t>(value > kMax ? kMax : value);
}

std::vector<std::string> splitFields(std::string_view text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = text.find('|', start);
    // When no bar remains, substr with npos takes the rest of the text, so "a||b" gives three
    // fields and an empty text gives one empty field.
    fields.emplace_back(text.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) return fields;
    start = bar + 1;
  }
}

}  // namespace

TargetSpec parseTargetSpec(std::string_view message) {
  TargetSpec spec;
  std::string_view target = message;
  const std::size_t firstBar = message.find('|');
  if (firstBar != std::string_view::npos) {
    const std::vector<std::string> fields = splitFields(message.substr(firstBar + 1));
    std::uint32_t* const limits[] = {&spec.connectTimeoutMs, &spec.readTimeoutMs,
                                     &spec.writeTimeoutMs};
    // Fields past the third are ignored. For "h:443|5000||200", connect becomes 5000, read stays 0
    // and write becomes 200.
    for (std::size_t i = 0; i < fields.size() && i < std::size(limits); ++i) {
      if (!fields[i].empty()) *limits[i] = toTimeLimit(fields[i]);
    }
    target = message.substr(0, firstBar);
  }

  const std::size_t colon = target.rfind(':');
  if (colon == std::string_view::npos) {
    quarn::logging::Logger::logMessage(quarn::logging::Logger::kWarning,
                                       "port delimiter not found in target. assuming port 80!");
    spec.host = std::string(target);
  } else {
    spec.host = std::string(target.substr(0, colon));
    const std::string portText(target.substr(colon + 1));
    const std::uint64_t port = toNumber(portText);
    // The 64-bit value is checked before narrowing, so "70000" cannot wrap to a valid port; 0 is
    // refused as well.
    if (port < 1 || port > std::numeric_limits<std::uint16_t>::max()) {
      throw exception::IllegalStateException("Target port invalid: " + portText);
    }
    spec.port = static_cast<std::uint16_t>(port);
  }
  if (spec.host.empty()) throw exception::IllegalStateException("Hostname invalid: " + spec.host);
  return spec;
}

}  // namespace zrb::core
