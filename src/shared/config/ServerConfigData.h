#pragma once
// The server keys of the configuration file as read: every member optional (absent when the key
// is missing or could not be converted). Whether they make a valid configuration is decided by
// the checks; defaults are applied by ServerConfig. Plain value type; it holds passwords (as
// SecretText, in wiped memory), so it is never logged.

#include <cstdint>
#include <optional>
#include <string>

#include "shared/config/CertificateData.h"
#include "shared/config/ProxyConfigData.h"
#include "shared/config/SecretText.h"

namespace zrb::config {

struct ServerConfigData {
  std::optional<std::uint64_t> port;
  std::optional<std::string> storagePath;
  std::optional<SecretText> privateKeyPassword;
  std::optional<std::string> privateKeyInline;
  std::optional<std::string> privateKeyPath;
  std::optional<SecretText> securityContextPassword;
  std::optional<CertificateDataList> trustedRootCAsInline;
  std::optional<std::string> trustedRootCAsPath;
  std::optional<std::uint64_t> ioLogCapacity;
  std::optional<std::uint64_t> ioStatusPrintInterval;
  std::optional<std::uint64_t> ioWorkerThreads;
  std::optional<CertificateDataList> additionalIntermediates;
  std::optional<std::string> proxyUsername;
  std::optional<SecretText> proxyPassword;
  std::optional<ProxyConfigData> proxyConfiguration;
  std::optional<bool> skipRevocationChecks;

  bool operator==(const ServerConfigData&) const = default;
};

}  // namespace zrb::config
