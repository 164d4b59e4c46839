#pragma once
// The target that an extension's first message names, and the parser of that message. The text
// has the form host[:port][|connect[|read[|write]]]; time limits are in milliseconds. Stateless;
// any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace zrb::core {

struct TargetSpec {
  static constexpr std::uint16_t kDefaultPort = 80;
  static constexpr std::uint32_t kDefaultConnectTimeoutMs = 3000;

  std::string host;
  std::uint16_t port = kDefaultPort;
  std::uint32_t connectTimeoutMs = kDefaultConnectTimeoutMs;
  // 0: no limit.
  std::uint32_t readTimeoutMs = 0;
  std::uint32_t writeTimeoutMs = 0;
};

// Parses the whole message as text (no trimming). The time limits are read first, so a bad limit
// fails the message whatever the host part holds; values beyond 32 bits are clamped. The port is
// what follows the last ':' (so an IPv6 literal needs a port after it), and must lie in 1..65535.
// Raises std::invalid_argument / std::out_of_range for a field without digits or beyond 64 bits,
// and zrb::exception::IllegalStateException "Target port invalid: <port text>" or
// "Hostname invalid: " for a bad port or an empty host. A host part without ':' gets port 80
// after a warning in the log.
TargetSpec parseTargetSpec(std::string_view message);

}  // namespace zrb::core
