#pragma once
// The gateway's configuration as the programs use it: the server part (the base class), the
// portal-client part and the client socket time limits, built in one call from the raw records
// after every check passed, with everything the settings name already loaded. Getters apply the
// defaults of absent optional keys; the *Optional getters give the values as read (for the
// writer).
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

  struct ConfigDetails {
    zrb::config::KVRClientConfig kvrClientConfig;
    std::optional<std::uint64_t> readWriteTimeout;
    std::optional<std::uint64_t> connectionReadWriteTimeout;
  };

  // The whole document: its own checks (version, port, sections) first, then the three-record
  // form. Raises ConfigError with the failing stage's text after logging its failed checks.
  static VYTServerConfig makeConfiguration(VYTConfigurationData data);
  // Checks the time limits, then builds the portal-client part (loading the portal key) and the
  // server part (loading the token and certificates), in that order. Checks neither the port nor
  // the version.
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

 private:
  VYTServerConfig(zrb::config::ServerConfig server, std::shared_ptr<const ConfigDetails> details);

  // Shared with every copy; never changed after construction.
  std::shared_ptr<const ConfigDetails> vytDetails_;
};

}  // namespace vyt::config
