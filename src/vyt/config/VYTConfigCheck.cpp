/*
 * Builds the lists of check results for a configuration document and for the gateway's time limits
 * and connection caps. Each validate function appends one result per setting to the caller's list.
 * A wrapper starts a fresh list, and the appending form lets several records be collected into one
 * list before it is evaluated. Document checks cover the version, the server port or its absence,
 * and which sections are present.
 */
#include "vyt/config/VYTConfigCheck.h"

#include <limits>
#include <string>
#include <string_view>

namespace vyt::config {

namespace {

using namespace zrb::config;

// Dotted record.member names identify each result in the check lists.
constexpr std::string_view kVersion = "VYTConfigurationData.version";
constexpr std::string_view kServerConfig = "VYTConfigurationData.serverConfig";
constexpr std::string_view kKVRClientConfig = "VYTConfigurationData.kvrClientConfig";
constexpr std::string_view kReadWriteTimeout = "VYTServerConfigData.readWriteTimeout";
constexpr std::string_view kConnectionReadWriteTimeout =
    "VYTServerConfigData.connectionReadWriteTimeout";

constexpr std::string_view kMaximumClientConnections =
    "VYTServerConfigData.maximumClientConnections";
constexpr std::string_view kMaximumClientConnectionsPerUser =
    "VYTServerConfigData.maximumClientConnectionsPerUser";
constexpr std::string_view kMaximumPortalConnections =
    "VYTServerConfigData.maximumPortalConnections";
constexpr std::string_view kMaximumPortalConnectionsPerSource =
    "VYTServerConfigData.maximumPortalConnectionsPerSource";

// The largest 32-bit unsigned value, 4294967295 ms, which is about 49.7 days.
constexpr std::uint64_t kMaxTimeoutMilliseconds = std::numeric_limits<std::uint32_t>::max();
// Each connection holds a descriptor: no cap above the kernel's usual ceiling of open files per
// process (nr_open) can ever be reached.
constexpr std::uint64_t kMaxConnections = 1048576;

PresenceCheckResult checkVersion(const std::optional<std::uint64_t>& version) {
  // Absent and unsupported versions fail with different texts. Documents read through
  // parseConfigurationText already have version 1 migrated to 2, so only other values reach the
  // second failure.
  if (!version) return failCheck<PresenceCheckResult>(kVersion, std::string(kFieldHasNoValue));
  if (*version != kCurrentConfigurationVersion) {
    return failCheck<PresenceCheckResult>(kVersion, "Unsupported version");
  }
  return passCheck<PresenceCheckResult>(kVersion);
}

}  // namespace

ConfigCheckList validateVYTConfigurationData(const VYTConfigurationData& data) {
  ConfigCheckList list;
  validateVYTConfigurationData(data, list);
  return list;
}

void validateVYTConfigurationData(const VYTConfigurationData& data, ConfigCheckList& list) {
  list.emplace_back(checkVersion(data.version));
  if (data.serverConfig) {
    list.emplace_back(checkPort(data.serverConfig->port, kMinServerPort, kMaxServerPort));
  } else {
    // The failure still carries the port range, so its report shows the bounds a port must meet,
    // 1024 to 65534.
    RangeCheckResult missing =
        failCheck<RangeCheckResult>(kServerConfig, "Server configuration is missing");
    missing.min = kMinServerPort;
    missing.max = kMaxServerPort;
    list.emplace_back(std::move(missing));
  }
  // Fails unless both the server section and the gateway section are present, so a lone server
  // section passes the port check above but fails here.
  list.emplace_back(
      data.serverConfig && data.vytServerConfig
          ? passCheck<PresenceCheckResult>(kServerConfig)
          : failCheck<PresenceCheckResult>(kServerConfig, std::string(kFieldHasNoValue)));
  list.emplace_back(checkPresence(kKVRClientConfig, data.kvrClientConfig));
}

ConfigCheckList validateVYTServerConfigData(const VYTServerConfigData& data) {
  ConfigCheckList list;
  validateVYTServerConfigData(data, list);
  return list;
}

void validateVYTServerConfigData(const VYTServerConfigData& data, ConfigCheckList& list) {
  // Each limit is checked against a lower bound of 1 and its maximum, so a given limit of zero is
  // out of range.
  list.emplace_back(
      checkRangeOptional(kReadWriteTimeout, data.readWriteTimeout, 1, kMaxTimeoutMilliseconds));
  list.emplace_back(checkRangeOptional(kConnectionReadWriteTimeout, data.connectionReadWriteTimeout,
                                       1, kMaxTimeoutMilliseconds));
  list.emplace_back(checkRangeOptional(kMaximumClientConnections, data.maximumClientConnections, 1,
                                       kMaxConnections));
  list.emplace_back(checkRangeOptional(kMaximumClientConnectionsPerUser,
                                       data.maximumClientConnectionsPerUser, 1, kMaxConnections));
  list.emplace_back(checkRangeOptional(kMaximumPortalConnections, data.maximumPortalConnections, 1,
                                       kMaxConnections));
  list.emplace_back(checkRangeOptional(kMaximumPortalConnectionsPerSource,
                                       data.maximumPortalConnectionsPerSource, 1, kMaxConnections));
}

}  // namespace vyt::config
