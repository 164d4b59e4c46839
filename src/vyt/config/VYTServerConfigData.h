#pragma once
// The gateway's client socket time limits as read from the configuration file; both optional.
// Plain value type.

#include <cstdint>
#include <optional>

namespace vyt::config {

struct VYTServerConfigData {
  std::optional<std::uint64_t> readWriteTimeout;
  std::optional<std::uint64_t> connectionReadWriteTimeout;

  bool operator==(const VYTServerConfigData&) const = default;
};

}  // namespace vyt::config
