#pragma once
// The validated portal-client part of the gateway configuration: the portal's URL, its signature
// verification key (loaded), the ACL timings and the in-memory log capacity, with the defaults of
// absent optional keys applied by the getters.
//
// A handle to immutable details: copies share them, references from the getters stay valid while
// any handle lives, and any thread may read it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quarn/core/IAsymmetricPublicKey.h"
#include "shared/config/ConfigCheck.h"
#include "shared/config/KVRClientConfigData.h"

namespace zrb::config {

class KVRClientConfig {
 public:
  static constexpr std::uint64_t kDefaultUpdateIntervalSeconds = 3600;
  static constexpr std::uint64_t kDefaultReadWriteTimeoutMilliseconds = 20000;
  static constexpr std::uint32_t kDefaultLogCapacityLines = 1000;

  struct ConfigDetails {
    std::string kvrUrl;
    // Null only in a configuration made without the key.
    std::shared_ptr<quarn::core::IAsymmetricPublicKey> signaturePublicKey;
    // As read; absent when the key came inline.
    std::optional<std::string> publicKeyPath;
    std::uint64_t aclExpirationInterval = 0;
    std::optional<std::uint64_t> updateInterval;
    std::optional<std::uint64_t> readWriteTimeout;
    std::optional<std::uint32_t> logCapacity;
  };

  // Checks the record (loading the portal key) and builds the configuration. Raises ConfigError
  // after logging the failed checks, or when the key is missing although the checks passed.
  static KVRClientConfig makeConfiguration(const KVRClientConfigData& data);
  // Evaluates `checks` (made from `data`) and fills details from the record, taking the loaded
  // key out of the list when it holds one.
  static ConfigDetails makeConfigurationImpl(const KVRClientConfigData& data,
                                             ConfigCheckList& checks);
  // The same without the portal key: a key named by the record is still loaded, but neither its
  // failure nor the key counts; getSignaturePublicKey then raises.
  static KVRClientConfig makeConfigurationWithoutKey(const KVRClientConfigData& data);

  const std::string& getKvrUrl() const;
  const std::optional<std::string>& getPublicKeyPath() const;
  // Raises zrb::exception::IllegalStateException when the configuration holds no key.
  const std::shared_ptr<quarn::core::IAsymmetricPublicKey>& getSignaturePublicKey() const;
  std::uint64_t getACLExpirationInterval() const;
  std::uint64_t getUpdateInterval() const;
  std::optional<std::uint64_t> getUpdateIntervalOptional() const;
  std::uint64_t getReadWriteTimeout() const;
  std::optional<std::uint64_t> getReadWriteTimeoutOptional() const;
  std::uint32_t getLogCapacity() const;
  const std::optional<std::uint32_t>& getLogCapacityOptional() const;

 private:
  explicit KVRClientConfig(std::shared_ptr<const ConfigDetails> details);

  // Shared with every copy; never changed after construction.
  std::shared_ptr<const ConfigDetails> details_;
};

}  // namespace zrb::config
