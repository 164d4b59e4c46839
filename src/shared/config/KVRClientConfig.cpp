/*
 * Builds the portal-client configuration from the raw record. The factories run the record's
 * checks, evaluate them, copy the record's values into a ConfigDetails and wrap it in a shared
 * const pointer that every copy of the handle then reads. makeConfiguration requires the loaded
 * key, while makeConfigurationWithoutKey removes the key's check result first so the key neither
 * counts nor arrives. The plain getters fill in the defaults of absent optional keys, and the
 * Optional getters return what was actually read.
 */
#include "shared/config/KVRClientConfig.h"

#include <algorithm>
#include <utility>

#include "quarn/logging/Logger.h"
#include "shared/exception/ConfigError.h"
#include "shared/exception/IllegalStateException.h"

namespace zrb::config {

namespace {

using exception::ConfigError;
using quarn::logging::Logger;

}  // namespace

KVRClientConfig KVRClientConfig::makeConfiguration(const KVRClientConfigData& data) {
  ConfigCheckList checks = validateKVRClientConfigData(data);
  ConfigDetails details = makeConfigurationImpl(data, checks);
  // A passed key check should always have left a key. A null key here means validation and
  // construction disagree, so it is logged as a logic error before being raised.
  if (!details.signaturePublicKey) {
    Logger::logMessage(Logger::kError,
                       "Logic error in KVRClientConfigData validation: Missing mandatory public "
                       "key data");
    throw ConfigError(
        "makeConfiguration: KVRClientConfigData is missing mandatory public key data");
  }
  // The details are moved into a const shared block, so later copies of the handle share them and
  // none can change them.
  return KVRClientConfig(std::make_shared<const ConfigDetails>(std::move(details)));
}

KVRClientConfig::ConfigDetails KVRClientConfig::makeConfigurationImpl(
    const KVRClientConfigData& data, ConfigCheckList& checks) {
  // Evaluating first means a failed check raises before any value is taken from the list or from
  // the record.
  evaluateCheckList(checks, "makeConfigurationImpl: Invalid KVRClientConfigData content");
  ConfigDetails details;
  // With no key result in the list, as after makeConfigurationWithoutKey has filtered it, the key
  // stays null and getSignaturePublicKey raises later.
  details.signaturePublicKey = takeCheckValue<PublicKeyCheckResult>(checks).value_or(nullptr);
  // The checks should already reject a record without these two keys. This second guard keeps the
  // dereferences below from reading an empty optional.
  if (!data.kvrUrl || !data.aclExpirationInterval) {
    Logger::logMessage(Logger::kError,
                       "Logic error in KVRClientConfigData validation: Missing mandatory "
                       "configuration data");
    throw ConfigError(
        "makeConfigurationImpl: KVRClientConfigData is missing mandatory configuration data");
  }
  details.kvrUrl = *data.kvrUrl;
  details.publicKeyPath = data.publicKeyPath;
  details.aclExpirationInterval = *data.aclExpirationInterval;
  // The three optionals are kept as read, not defaulted, so the writers can tell absent keys from
  // keys that were set.
  details.updateInterval = data.updateInterval;
  details.readWriteTimeout = data.readWriteTimeout;
  // The check keeps it within 32 bits.
  if (data.logCapacity) details.logCapacity = static_cast<std::uint32_t>(*data.logCapacity);
  return details;
}

KVRClientConfig KVRClientConfig::makeConfigurationWithoutKey(const KVRClientConfigData& data) {
  ConfigCheckList checks = validateKVRClientConfigData(data);
  // Erase-remove drops every key result, so a key that failed to load cannot fail
  // evaluateCheckList, and a key that did load never reaches the details.
  checks.erase(std::remove_if(checks.begin(), checks.end(),
                              [](const ConfigCheckResult& result) {
                                return std::holds_alternative<PublicKeyCheckResult>(result);
                              }),
               checks.end());
  return KVRClientConfig(
      std::make_shared<const ConfigDetails>(makeConfigurationImpl(data, checks)));
}

KVRClientConfig::KVRClientConfig(std::shared_ptr<const ConfigDetails> details)
    : details_(std::move(details)) {}

const std::string& KVRClientConfig::getKvrUrl() const { return details_->kvrUrl; }

const std::optional<std::string>& KVRClientConfig::getPublicKeyPath() const {
  return details_->publicKeyPath;
}

const std::shared_ptr<quarn::core::IAsymmetricPublicKey>& KVRClientConfig::getSignaturePublicKey()
    const {
  // Raises instead of handing back a null pointer, so callers never verify a signature with no
  // key.
  if (!details_->signaturePublicKey) {
    throw zrb::exception::IllegalStateException(
        "If value of the signature public key is null this method should not be called.");
  }
  return details_->signaturePublicKey;
}

std::uint64_t KVRClientConfig::getACLExpirationInterval() const {
  return details_->aclExpirationInterval;
}

std::uint64_t KVRClientConfig::getUpdateInterval() const {
  // An absent interval gives 3600 seconds. A configured 0 stays 0, because only absence takes the
  // default.
  return details_->updateInterval.value_or(kDefaultUpdateIntervalSeconds);
}

// The JSON writer uses this form so that defaults are never written back as if they had been
// configured.
std::optional<std::uint64_t> KVRClientConfig::getUpdateIntervalOptional() const {
  return details_->updateInterval;
}

std::uint64_t KVRClientConfig::getReadWriteTimeout() const {
  return details_->readWriteTimeout.value_or(kDefaultReadWriteTimeoutMilliseconds);
}

std::optional<std::uint64_t> KVRClientConfig::getReadWriteTimeoutOptional() const {
  return details_->readWriteTimeout;
}

std::uint32_t KVRClientConfig::getLogCapacity() const {
  return details_->logCapacity.value_or(kDefaultLogCapacityLines);
}

const std::optional<std::uint32_t>& KVRClientConfig::getLogCapacityOptional() const {
  return details_->logCapacity;
}

}  // namespace zrb::config
