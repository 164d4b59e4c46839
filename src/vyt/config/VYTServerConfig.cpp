/*
 * Builds the gateway configuration from parsed records and serves its settings. The text and file
 * entry points parse and migrate. makeConfiguration on the whole document then checks it and hands
 * its three sections to the three-record form. That form checks the limits, builds the
 * portal-client and server parts, and packs the rest into one immutable details object. Getters
 * read that shared object and apply the class defaults to absent values.
 */
#include "vyt/config/VYTServerConfig.h"

#include <utility>

#include "shared/config/FileLoader.h"
#include "vyt/config/VYTConfigCheck.h"
#include "vyt/config/VYTConfigurationJSON.h"

namespace vyt::config {

using zrb::config::evaluateCheckList;

VYTServerConfig VYTServerConfig::makeConfiguration(VYTConfigurationData data) {
  // evaluateCheckList raises when any check failed, so the dereferences below run only after the
  // presence checks of all three sections have passed.
  evaluateCheckList(validateVYTConfigurationData(data),
                    "makeConfiguration: Invalid VYTConfigurationData content");
  // The checks guarantee all three sections.
  return makeConfiguration(std::move(*data.serverConfig), *data.kvrClientConfig,
                           *data.vytServerConfig);
}

VYTServerConfig VYTServerConfig::makeConfiguration(zrb::config::ServerConfigData serverData,
                                                   const zrb::config::KVRClientConfigData& kvrData,
                                                   const VYTServerConfigData& vytData) {
  // Limits are checked before anything is loaded, so a bad timeout or cap fails without touching
  // the key, the token or the certificates.
  evaluateCheckList(validateVYTServerConfigData(vytData),
                    "makeConfiguration: Invalid VYTServerConfigData content");
  // The portal key is loaded before the token and the certificates.
  zrb::config::KVRClientConfig kvrClientConfig =
      zrb::config::KVRClientConfig::makeConfiguration(kvrData);
  zrb::config::ServerConfig server =
      zrb::config::ServerConfig::makeConfiguration(std::move(serverData));
  // All gateway settings are stored as read, absent ones included; only the getters apply
  // defaults.
  auto details = std::make_shared<const ConfigDetails>(ConfigDetails{
      std::move(kvrClientConfig), vytData.readWriteTimeout, vytData.connectionReadWriteTimeout,
      vytData.maximumClientConnections, vytData.maximumClientConnectionsPerUser,
      vytData.maximumPortalConnections, vytData.maximumPortalConnectionsPerSource});
  return VYTServerConfig(std::move(server), std::move(details));
}

VYTServerConfig VYTServerConfig::fromJSONText(std::string_view text) {
  // No source name is given, so a parse error reports only the line and column.
  return makeConfiguration(parseConfigurationText(text));
}

VYTServerConfig VYTServerConfig::fromFile(const std::string& path) {
  // The lambda passes the path as the source, so a JSON error names the file along with the line
  // and column.
  return zrb::config::loadFileWithParser(path, [&path](std::string_view text) {
    return makeConfiguration(parseConfigurationText(text, path));
  });
}

VYTServerConfig::VYTServerConfig(zrb::config::ServerConfig server,
                                 std::shared_ptr<const ConfigDetails> details)
    : ServerConfig(std::move(server)), vytDetails_(std::move(details)) {}

VYTServerConfig::~VYTServerConfig() = default;

const zrb::config::KVRClientConfig& VYTServerConfig::getKVRClientConfig() const {
  return vytDetails_->kvrClientConfig;
}

std::uint64_t VYTServerConfig::getReadWriteTimeout() const {
  // An absent value reads as the default: with no readWriteTimeout this gives 600000 ms, while the
  // Optional getter still returns absent.
  return vytDetails_->readWriteTimeout.value_or(kDefaultReadWriteTimeoutMilliseconds);
}

std::uint64_t VYTServerConfig::getConnectionReadWriteTimeout() const {
  return vytDetails_->connectionReadWriteTimeout.value_or(
      kDefaultConnectionReadWriteTimeoutMilliseconds);
}

const std::optional<std::uint64_t>& VYTServerConfig::getReadWriteTimeoutOptional() const {
  return vytDetails_->readWriteTimeout;
}

const std::optional<std::uint64_t>& VYTServerConfig::getConnectionReadWriteTimeoutOptional() const {
  return vytDetails_->connectionReadWriteTimeout;
}

const std::optional<std::uint64_t>& VYTServerConfig::getMaximumClientConnectionsOptional() const {
  return vytDetails_->maximumClientConnections;
}

std::uint64_t VYTServerConfig::getMaximumClientConnectionsPerUser() const {
  return vytDetails_->maximumClientConnectionsPerUser.value_or(
      kDefaultMaximumClientConnectionsPerUser);
}

const std::optional<std::uint64_t>& VYTServerConfig::getMaximumClientConnectionsPerUserOptional()
    const {
  return vytDetails_->maximumClientConnectionsPerUser;
}

std::uint64_t VYTServerConfig::getMaximumPortalConnections() const {
  // With maximumPortalConnections absent this gives 64; a configured 100, within 1 to 1048576, is
  // returned as it is.
  return vytDetails_->maximumPortalConnections.value_or(kDefaultMaximumPortalConnections);
}

const std::optional<std::uint64_t>& VYTServerConfig::getMaximumPortalConnectionsOptional() const {
  return vytDetails_->maximumPortalConnections;
}

std::uint64_t VYTServerConfig::getMaximumPortalConnectionsPerSource() const {
  return vytDetails_->maximumPortalConnectionsPerSource.value_or(
      kDefaultMaximumPortalConnectionsPerSource);
}

const std::optional<std::uint64_t>& VYTServerConfig::getMaximumPortalConnectionsPerSourceOptional()
    const {
  return vytDetails_->maximumPortalConnectionsPerSource;
}

}  // namespace vyt::config
