#pragma once
// The gateway's client socket time limits and its caps on live connections as read from the
// configuration file; all optional. Plain value type.

#include <cstdint>
#include <optional>

namespace vyt::config {

struct VYTServerConfigData {
  std::optional<std::uint64_t> readWriteTimeout;
  std::optional<std::uint64_t> connectionReadWriteTimeout;
  std::optional<std::uint64_t> maximumClientConnections;
  std::optional<std::uint64_t> maximumClientConnectionsPerUser;
  std::optional<std::uint64_t> maximumPortalConnections;
  std::optional<std::uint64_t> maximumPortalConnectionsPerSource;

  bool operator==(const VYTServerConfigData&) const = default;
};

}  // namespace vyt::config
