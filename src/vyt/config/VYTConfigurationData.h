#pragma once
// The whole configuration document as read: the version and the three sections, all read from
// the one flat "serverConfiguration" object. Each member optional; a section is present whenever
// "serverConfiguration" is, even if none of its keys could be read. Plain value type.

#include <cstdint>
#include <optional>

#include "shared/config/KVRClientConfigData.h"
#include "shared/config/ServerConfigData.h"
#include "vyt/config/VYTServerConfigData.h"

namespace vyt::config {

struct VYTConfigurationData {
  std::optional<std::uint64_t> version;
  std::optional<zrb::config::ServerConfigData> serverConfig;
  std::optional<zrb::config::KVRClientConfigData> kvrClientConfig;
  std::optional<VYTServerConfigData> vytServerConfig;

  bool operator==(const VYTConfigurationData&) const = default;
};

}  // namespace vyt::config
