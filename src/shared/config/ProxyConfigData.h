#pragma once
// The "proxyConfiguration" object of the configuration file as read: every member optional, the
// checks decide whether the proxy is usable. Plain value type.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zrb::config {

struct ProxyConfigData {
  std::optional<std::string> host;
  // Read by the 16-bit rule, so never above 65535.
  std::optional<std::uint64_t> port;
  std::optional<std::vector<std::string>> exceptions;
  std::optional<bool> useTLS;

  bool operator==(const ProxyConfigData&) const = default;
};

}  // namespace zrb::config
