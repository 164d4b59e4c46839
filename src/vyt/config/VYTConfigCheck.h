#pragma once
// The check lists of the configuration document (version, port, presence of the sections) and of
// the gateway's client socket time limits and connection caps. See shared/config/ConfigCheck.h for
// how lists are evaluated. Stateless; any thread.

#include "shared/config/ConfigCheck.h"
#include "vyt/config/VYTConfigurationData.h"
#include "vyt/config/VYTServerConfigData.h"

namespace vyt::config {

// The only configuration version accepted by the checks; older ones are migrated when read.
inline constexpr std::uint64_t kCurrentConfigurationVersion = 2;
// The client port range; the portal-facing endpoint uses port + 1, hence 65534.
inline constexpr std::uint64_t kMinServerPort = 1024;
inline constexpr std::uint64_t kMaxServerPort = 65534;

zrb::config::ConfigCheckList validateVYTConfigurationData(const VYTConfigurationData& data);
void validateVYTConfigurationData(const VYTConfigurationData& data,
                                  zrb::config::ConfigCheckList& list);
zrb::config::ConfigCheckList validateVYTServerConfigData(const VYTServerConfigData& data);
void validateVYTServerConfigData(const VYTServerConfigData& data,
                                 zrb::config::ConfigCheckList& list);

}  // namespace vyt::config
