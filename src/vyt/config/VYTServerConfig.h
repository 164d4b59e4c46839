#pragma once
// The gateway's configuration as the programs use it: the server part (the base class), the
// portal-client part, the client socket time limits and the caps on live connections, built in one
// call from the raw records after every check passed, with everything the settings name already
// loaded. Getters apply the defaults of absent optional keys; the *Optional getters give the values
// as read (for the writer).
//
// A handle to immutable details: copies share them and everything loaded, and any thread may read
// it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shared/config/KVRClientConfig.h"
#include "shared/config/ServerConfig.h"
#include "vyt/config/VYTConfigurationData.h"

namespace vyt::config {

class VYTServerConfig : public zrb::config::ServerConfig {
 public:
  static constexpr std::uint64_t kDefaultReadWriteTimeoutMilliseconds = 600000;
  static constexpr std::uint64_t kDefaultConnectionReadWriteTimeoutMilliseconds = 60000;
  // One key is one client, which holds one exchange and, while it reconnects, an old one that
  // has not ended yet: a client fleet never comes near. Each further one costs a descriptor.
  static constexpr std::uint64_t kDefaultMaximumClientConnectionsPerUser = 32;
  // The portal sends one request per connection, a few at a time; a trigger holds its
  // connection while the ACL is fetched (up to a minute).
  static constexpr std::uint64_t kDefaultMaximumPortalConnections = 64;
  static constexpr std::uint64_t kDefaultMaximumPortalConnectionsPerSource = 16;

  struct ConfigDetails {
    zrb::config::KVRClientConfig kvrClientConfig;
    std::optional<std::uint64_t> readWriteTimeout;
    std::optional<std::uint64_t> connectionReadWriteTimeout;
    std::optional<std::uint64_t> maximumClientConnections;
    std::optional<std::uint64_t> maximumClientConnectionsPerUser;
    std::optional<std::uint64_t> maximumPortalConnections;
    std::optional<std::uint64_t> maximumPortalConnectionsPerSource;
  };

  // The whole document: its own checks (version, port, sections) first, then the three-record
  // form. Raises ConfigError with the failing stage's text after logging its failed checks.
  static VYTServerConfig makeConfiguration(VYTConfigurationData data);
  // Checks the time limits and caps, then builds the portal-client part (loading the portal key)
  // and the server part (loading the token and certificates), in that order. Checks neither the
  // port nor the version.
  static VYTServerConfig makeConfiguration(zrb::config::ServerConfigData serverData,
                                           const zrb::config::KVRClientConfigData& kvrData,
                                           const VYTServerConfigData& vytData);
  // The parser of the configuration file: text, migration, checks and build.
  static VYTServerConfig fromJSONText(std::string_view text);
  // The configuration file at `path`, read whole and parsed as fromJSONText does; a text that is
  // not valid JSON is reported with the path, line and column where the parser stopped. Platform
  // failures to read the file pass through.
  static VYTServerConfig fromFile(const std::string& path);

  ~VYTServerConfig() override;
  VYTServerConfig(const VYTServerConfig&) = default;
  VYTServerConfig& operator=(const VYTServerConfig&) = default;

  const zrb::config::KVRClientConfig& getKVRClientConfig() const;
  std::uint64_t getReadWriteTimeout() const;
  std::uint64_t getConnectionReadWriteTimeout() const;
  const std::optional<std::uint64_t>& getReadWriteTimeoutOptional() const;
  const std::optional<std::uint64_t>& getConnectionReadWriteTimeoutOptional() const;

  // Live client connections (past their handshake) in total. No fixed default: absent, the
  // daemon allows what its open-file limit leaves after the target connections' share and its
  // reserve; present, the daemon allows at most that much as well.
  const std::optional<std::uint64_t>& getMaximumClientConnectionsOptional() const;
  // Live client connections of one user (one key).
  std::uint64_t getMaximumClientConnectionsPerUser() const;
  const std::optional<std::uint64_t>& getMaximumClientConnectionsPerUserOptional() const;
  // Portal endpoint connections past their TLS handshake, in total and from one address.
  std::uint64_t getMaximumPortalConnections() const;
  const std::optional<std::uint64_t>& getMaximumPortalConnectionsOptional() const;
  std::uint64_t getMaximumPortalConnectionsPerSource() const;
  const std::optional<std::uint64_t>& getMaximumPortalConnectionsPerSourceOptional() const;

 private:
  VYTServerConfig(zrb::config::ServerConfig server, std::shared_ptr<const ConfigDetails> details);

  // Shared with every copy; never changed after construction.
  std::shared_ptr<const ConfigDetails> vytDetails_;
};

}  // namespace vyt::config
