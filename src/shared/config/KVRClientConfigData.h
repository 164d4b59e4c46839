#pragma once
// The portal-client keys of the configuration file as read: every member optional. Plain value
// type.

#include <cstdint>
#include <optional>
#include <string>

namespace zrb::config {

struct KVRClientConfigData {
  std::optional<std::string> kvrUrl;
  std::optional<std::string> publicKeyInline;
  std::optional<std::string> publicKeyPath;
  std::optional<std::uint64_t> aclExpirationInterval;
  std::optional<std::uint64_t> updateInterval;
  std::optional<std::uint64_t> readWriteTimeout;
  std::optional<std::uint64_t> logCapacity;

  bool operator==(const KVRClientConfigData&) const = default;
};

}  // namespace zrb::config
