/*
 * Builds the validated server configuration. It runs and evaluates the record's checks, moves the
 * record into a ConfigDetails, takes the token, the trusted roots and the extra certificates that
 * the checks loaded, narrows the I/O numbers, builds the proxy and keeps only the intermediate
 * CAs. Every handle shares the resulting const details. The getters either read them directly,
 * fill in defaults for absent I/O settings, or call value() on keys the checks are meant to have
 * required.
 */
#include "shared/config/ServerConfig.h"

#include <utility>

#include "quarn/core/CertificateManager.h"
#include "quarn/logging/Logger.h"
#include "shared/config/ConfigCheck.h"
#include "shared/config/ProxyConfigFactory.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::config {

namespace {

using quarn::logging::Logger;

// Only intermediate CAs are worth importing; anything else is dropped with a warning.
CertificateList keepIntermediates(CertificateList certificates) {
  // Certificates are moved, not copied, from the by-value list, so input order is preserved in the
  // output.
  CertificateList kept;
  kept.reserve(certificates.size());
  for (auto& certificate : certificates) {
    // Each certificate that is not an intermediate CA is logged with its description and dropped.
    // It never causes a failure.
    if (quarn::core::CertificateManager::isIntermediateCA(certificate)) {
      kept.push_back(std::move(certificate));
    } else {
      Logger::logFormattedMessage(Logger::kWarning,
                                  "Certificate is not an intermediate, skipping: %s",
                                  zrb::io::QuarnUtil::describeCertificate(certificate).c_str());
    }
  }
  return kept;
}

}  // namespace

ServerConfig ServerConfig::makeConfiguration(ServerConfigData data) {
  ConfigCheckList checks = validateServerConfigData(data);
  evaluateCheckList(checks, "makeConfiguration: Invalid ServerConfigData content");

  ConfigDetails details;
  // From here on, data is moved-from, so every read goes through record, which refers into the
  // details.
  details.serverConfigData = std::move(data);
  const ServerConfigData& record = details.serverConfigData;
  // Each loaded object is moved out of the check list, and a missing result leaves a null token or
  // an empty list.
  details.token = takeCheckValue<PrivateKeyCheckResult>(checks).value_or(nullptr);
  details.trustedRootCAs =
      takeCheckValue<TrustedRootCAsCheckResult>(checks).value_or(CertificateList{});
  CertificateList extraCertificates =
      takeCheckValue<CertificateListCheckResult>(checks).value_or(CertificateList{});
  // The checks keep the numbers within the narrower types.
  if (record.ioLogCapacity) {
    // For example, an ioLogCapacity of 5000 read as 64 bits is stored as 5000 in 32 bits. An
    // absent one stays absent, so the getter returns 1000.
    details.ioLogCapacity = static_cast<std::uint32_t>(*record.ioLogCapacity);
  }
  details.ioStatusPrintInterval = record.ioStatusPrintInterval;
  if (record.ioWorkerThreads) {
    details.ioWorkerThreads = static_cast<std::uint8_t>(*record.ioWorkerThreads);
  }
  if (record.proxyConfiguration) {
    // Qualified because the member makeConfiguration would otherwise hide the free proxy factory.
    // A bad proxy record raises ConfigError from inside that factory.
    details.proxy = zrb::config::makeConfiguration(*record.proxyConfiguration);
  }
  // Filtering runs last, after every call that can raise, so warnings about skipped certificates
  // are only logged once no further check has failed.
  details.additionalIntermediates = keepIntermediates(std::move(extraCertificates));
  return ServerConfig(std::make_shared<const ConfigDetails>(std::move(details)));
}

ServerConfig::ServerConfig(std::shared_ptr<const ConfigDetails> details)
    : details_(std::move(details)) {}

ServerConfig::~ServerConfig() = default;

// value() raises std::bad_optional_access on a record that skipped the checks.
std::uint64_t ServerConfig::getPort() const { return details_->serverConfigData.port.value(); }

const std::string& ServerConfig::getStoragePath() const {
  // Like the port, this relies on the checks having required the key.
  return details_->serverConfigData.storagePath.value();
}

const std::shared_ptr<quarn::core::IToken>& ServerConfig::getToken() const {
  return details_->token;
}

const SecretText& ServerConfig::getPrivateKeyPassword() const {
  // Returned by reference, so the password is never copied out of wiped memory.
  return details_->serverConfigData.privateKeyPassword.value();
}

const std::optional<std::string>& ServerConfig::getPrivateKeyPath() const {
  return details_->serverConfigData.privateKeyPath;
}

const SecretText& ServerConfig::getSecurityContextPassword() const {
  return details_->serverConfigData.securityContextPassword.value();
}

const CertificateList& ServerConfig::getTrustedRootCAs() const { return details_->trustedRootCAs; }

const std::optional<std::string>& ServerConfig::getTrustedRootCAsPath() const {
  return details_->serverConfigData.trustedRootCAsPath;
}

std::uint32_t ServerConfig::getIOLogCapacity() const {
  return details_->ioLogCapacity.value_or(kDefaultIOLogCapacityLines);
}

const std::optional<std::uint32_t>& ServerConfig::getIOLogCapacityOptional() const {
  return details_->ioLogCapacity;
}

std::uint64_t ServerConfig::getIOStatusPrintInterval() const {
  return details_->ioStatusPrintInterval.value_or(kDefaultIOStatusPrintIntervalSeconds);
}

std::optional<std::uint64_t> ServerConfig::getIOStatusPrintIntervalOptional() const {
  return details_->ioStatusPrintInterval;
}

std::uint8_t ServerConfig::getIOWorkerThreads() const {
  return details_->ioWorkerThreads.value_or(kDefaultIOWorkerThreads);
}

const std::optional<std::uint8_t>& ServerConfig::getIOWorkerThreadsOptional() const {
  return details_->ioWorkerThreads;
}

const CertificateList& ServerConfig::getAdditionalIntermediates() const {
  return details_->additionalIntermediates;
}

std::string ServerConfig::getProxyUsername() const {
  // An absent username comes back as an empty string. Use the Optional form to tell the two apart.
  return details_->serverConfigData.proxyUsername.value_or(std::string());
}

std::optional<std::string> ServerConfig::getProxyUsernameOptional() const {
  return details_->serverConfigData.proxyUsername;
}

SecretText ServerConfig::getProxyPassword() const {
  // Returned by value, and the copy is itself a SecretText held in wiped memory.
  return details_->serverConfigData.proxyPassword.value_or(SecretText());
}

std::optional<SecretText> ServerConfig::getProxyPasswordOptional() const {
  return details_->serverConfigData.proxyPassword;
}

const std::shared_ptr<quarn::secureio::ProxyConfig>& ServerConfig::getProxy() const {
  return details_->proxy;
}

// No default is applied, so the caller decides what an absent setting means.
std::optional<bool> ServerConfig::getSkipRevocationChecks() const {
  return details_->serverConfigData.skipRevocationChecks;
}

}  // namespace zrb::config
