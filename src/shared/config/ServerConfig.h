#pragma once
// The validated server part of the gateway configuration: the settings as read, with the
// defaults of absent optional keys applied by the getters, and everything the settings name,
// already loaded (the unlocked gateway token, the trusted roots, the accepted intermediate
// certificates, the proxy).
//
// A handle to immutable details: copies share them (and the loaded objects), references from
// the getters stay valid while any handle lives, and any thread may read it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quarn/core/IToken.h"
#include "quarn/secureio/ProxyConfig.h"
#include "shared/config/ConfigLoaders.h"
#include "shared/config/ServerConfigData.h"

namespace zrb::config {

class ServerConfig {
 public:
  static constexpr std::uint32_t kDefaultIOLogCapacityLines = 1000;
  static constexpr std::uint64_t kDefaultIOStatusPrintIntervalSeconds = 3600;
  static constexpr std::uint8_t kDefaultIOWorkerThreads = 8;

  struct ConfigDetails {
    // The record as read; the three I/O numbers stay here in their raw 64-bit form.
    ServerConfigData serverConfigData;
    std::shared_ptr<quarn::core::IToken> token;
    CertificateList trustedRootCAs;
    std::optional<std::uint32_t> ioLogCapacity;
    std::optional<std::uint64_t> ioStatusPrintInterval;
    std::optional<std::uint8_t> ioWorkerThreads;
    // Only the certificates that are intermediate CAs, in list order.
    CertificateList additionalIntermediates;
    // Null when no proxy is configured.
    std::shared_ptr<quarn::secureio::ProxyConfig> proxy;
  };

  // Checks the record (loading the trusted roots, the token and the extra intermediates), then
  // builds the configuration; raises ConfigError "makeConfiguration: Invalid ServerConfigData
  // content" after logging the failed checks. The port is not checked here.
  static ServerConfig makeConfiguration(ServerConfigData data);

  virtual ~ServerConfig();
  ServerConfig(const ServerConfig&) = default;
  ServerConfig& operator=(const ServerConfig&) = default;

  // Raises std::bad_optional_access when the record had no port (only possible when the server
  // record was built on its own, without the document's checks).
  std::uint64_t getPort() const;
  const std::string& getStoragePath() const;
  const std::shared_ptr<quarn::core::IToken>& getToken() const;
  // The passwords stay in wiped memory; bytes() is what the platform's token and storage calls
  // take.
  const SecretText& getPrivateKeyPassword() const;
  const std::optional<std::string>& getPrivateKeyPath() const;
  const SecretText& getSecurityContextPassword() const;
  const CertificateList& getTrustedRootCAs() const;
  const std::optional<std::string>& getTrustedRootCAsPath() const;
  std::uint32_t getIOLogCapacity() const;
  const std::optional<std::uint32_t>& getIOLogCapacityOptional() const;
  std::uint64_t getIOStatusPrintInterval() const;
  std::optional<std::uint64_t> getIOStatusPrintIntervalOptional() const;
  std::uint8_t getIOWorkerThreads() const;
  const std::optional<std::uint8_t>& getIOWorkerThreadsOptional() const;
  const CertificateList& getAdditionalIntermediates() const;
  std::string getProxyUsername() const;
  std::optional<std::string> getProxyUsernameOptional() const;
  SecretText getProxyPassword() const;
  std::optional<SecretText> getProxyPasswordOptional() const;
  const std::shared_ptr<quarn::secureio::ProxyConfig>& getProxy() const;
  std::optional<bool> getSkipRevocationChecks() const;

 private:
  explicit ServerConfig(std::shared_ptr<const ConfigDetails> details);

  // Shared with every copy; never changed after construction.
  std::shared_ptr<const ConfigDetails> details_;
};

}  // namespace zrb::config
