/*
 * Converts the server keys between JSON and the raw record ServerConfigData, and writes a
 * validated ServerConfig back out. The reader fills each optional member through
 * ConfigMemberReader helpers, the certificate lists through CertificateJSON and the proxy record
 * through its own conversion. Both writers add keys to the object that sectionObject gives for the
 * target, so keys that other sections put there stay. The raw-record writer writes only present
 * members and, where two keys are alternatives, just one of them. The configuration writer always
 * writes the port, storage path, both passwords and one form of each key and root-CA source.
 */
#include "shared/config/ServerConfigJSON.h"

#include <string_view>

#include "shared/config/CertificateJSON.h"
#include "shared/config/ConfigMemberReader.h"
#include "shared/config/ConfigSectionWriter.h"
#include "shared/config/ProxyConfigJSON.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::config {

namespace {

using R = ConfigMemberReader;

// Key names as they appear in the document; the reader and both writers share them, so renaming
// one changes input and output alike. The three I/O keys carry unit suffixes that the member names
// lack.
constexpr std::string_view kPort = "port";
constexpr std::string_view kStoragePath = "storagePath";
constexpr std::string_view kPrivateKeyPassword = "privateKeyPassword";
constexpr std::string_view kPrivateKeyInline = "privateKeyInline";
constexpr std::string_view kPrivateKeyPath = "privateKeyPath";
constexpr std::string_view kSecurityContextPassword = "securityContextPassword";
constexpr std::string_view kTrustedRootCAsInline = "trustedRootCAsInline";
constexpr std::string_view kTrustedRootCAsPath = "trustedRootCAsPath";
constexpr std::string_view kIOLogCapacity = "ioLogCapacityInLines";
constexpr std::string_view kIOStatusPrintInterval = "ioStatusPrintIntervalInSeconds";
constexpr std::string_view kIOWorkerThreads = "ioWorkerThreadsCount";
constexpr std::string_view kAdditionalIntermediates = "additionalIntermediates";
constexpr std::string_view kProxyUsername = "proxyUsername";
constexpr std::string_view kProxyPassword = "proxyPassword";
constexpr std::string_view kProxyConfiguration = "proxyConfiguration";
constexpr std::string_view kSkipRevocationChecks = "skipRevocationChecks";

// Converts loaded certificates one by one through their own value_from overload; only the
// configuration writer uses it. Reserving first sizes the array once, and an empty list gives an
// empty array.
boost::json::array certificateArray(const CertificateList& certificates) {
  boost::json::array array;
  array.reserve(certificates.size());
  for (const auto& certificate : certificates) {
    array.push_back(boost::json::value_from(certificate));
  }
  return array;
}

}  // namespace

ServerConfigData tag_invoke(boost::json::value_to_tag<ServerConfigData>,
                            const boost::json::value& value) {
  ServerConfigData data;
  const boost::json::object* object = R::asRecordObject(value, "ServerConfigData");
  if (object == nullptr) return data;
  // Each read leaves its member absent when the key is missing, so the order of the reads only
  // sets the order of any warnings they log.
  R::readUInt64(*object, kPort, data.port);
  R::readString(*object, kStoragePath, data.storagePath);
  R::readSecret(*object, kPrivateKeyPassword, data.privateKeyPassword);
  R::readString(*object, kPrivateKeyInline, data.privateKeyInline);
  R::readString(*object, kPrivateKeyPath, data.privateKeyPath);
  R::readSecret(*object, kSecurityContextPassword, data.securityContextPassword);
  // The inline lists go through CertificateJSON, not the member reader, because the member is a
  // CertificateDataList rather than a scalar.
  CertificateJSON::readCertificateList(*object, kTrustedRootCAsInline, data.trustedRootCAsInline);
  R::readString(*object, kTrustedRootCAsPath, data.trustedRootCAsPath);
  R::readUInt64(*object, kIOLogCapacity, data.ioLogCapacity);
  R::readUInt64(*object, kIOStatusPrintInterval, data.ioStatusPrintInterval);
  R::readUInt64(*object, kIOWorkerThreads, data.ioWorkerThreads);
  CertificateJSON::readCertificateList(*object, kAdditionalIntermediates,
                                       data.additionalIntermediates);
  R::readString(*object, kProxyUsername, data.proxyUsername);
  R::readSecret(*object, kProxyPassword, data.proxyPassword);
  // Any value makes the proxy record present: one that is no object leaves all four of its
  // members absent, so that the checks name them.
  if (const boost::json::value* proxy = object->if_contains(kProxyConfiguration)) {
    data.proxyConfiguration = boost::json::value_to<ProxyConfigData>(*proxy);
  }
  R::readBool(*object, kSkipRevocationChecks, data.skipRevocationChecks);
  return data;
}

void tag_invoke(boost::json::value_from_tag, boost::json::value& target,
                const ServerConfigData& data) {
  // Keys set below overwrite any key of the same name already in the section and leave all others
  // in place.
  boost::json::object& object = sectionObject(target);
  if (data.port) object[kPort] = *data.port;
  if (data.storagePath) object[kStoragePath] = *data.storagePath;
  // The password is written only with a key source, and the inline text wins over the path. A
  // record with both writes the password and the inline key only. A password with neither source,
  // or a source without a password, writes none of the three keys.
  if (data.privateKeyPassword && (data.privateKeyInline || data.privateKeyPath)) {
    object[kPrivateKeyPassword] = data.privateKeyPassword->view();
    if (data.privateKeyInline) {
      object[kPrivateKeyInline] = *data.privateKeyInline;
    } else {
      object[kPrivateKeyPath] = *data.privateKeyPath;
    }
  }
  if (data.securityContextPassword) {
    object[kSecurityContextPassword] = data.securityContextPassword->view();
  }
  // Inline roots win here as well: with both present, only trustedRootCAsInline is written.
  if (data.trustedRootCAsInline) {
    object[kTrustedRootCAsInline] = boost::json::value_from(*data.trustedRootCAsInline);
  } else if (data.trustedRootCAsPath) {
    object[kTrustedRootCAsPath] = *data.trustedRootCAsPath;
  }
  if (data.ioLogCapacity) object[kIOLogCapacity] = *data.ioLogCapacity;
  if (data.ioStatusPrintInterval) object[kIOStatusPrintInterval] = *data.ioStatusPrintInterval;
  if (data.ioWorkerThreads) object[kIOWorkerThreads] = *data.ioWorkerThreads;
  // A present false is written too, because the test is on the optional and not on its value.
  if (data.skipRevocationChecks) object[kSkipRevocationChecks] = *data.skipRevocationChecks;
  if (data.additionalIntermediates) {
    object[kAdditionalIntermediates] = boost::json::value_from(*data.additionalIntermediates);
  }
  // Proxy credentials are written only as a pair: a username without a password, or the reverse,
  // writes neither key.
  if (data.proxyUsername && data.proxyPassword) {
    object[kProxyUsername] = *data.proxyUsername;
    object[kProxyPassword] = data.proxyPassword->view();
  }
  // Written whenever present, even when its own members are all absent, so the section keeps the
  // record.
  if (data.proxyConfiguration) {
    object[kProxyConfiguration] = boost::json::value_from(*data.proxyConfiguration);
  }
}

// Getters used without a test are written as they are. The getters that return optionals decide
// which I/O, revocation and proxy keys appear, and an unset one writes no key.
void tag_invoke(boost::json::value_from_tag, boost::json::value& target,
                const ServerConfig& config) {
  boost::json::object& object = sectionObject(target);
  object[kPort] = config.getPort();
  object[kStoragePath] = config.getStoragePath();
  object[kPrivateKeyPassword] = config.getPrivateKeyPassword().view();
  // A key loaded from a path keeps its path. Otherwise the key is written inline, built by
  // QuarnUtil::tokenToBase64 from the token and the bytes of the same password written above.
  if (config.getPrivateKeyPath()) {
    object[kPrivateKeyPath] = *config.getPrivateKeyPath();
  } else {
    object[kPrivateKeyInline] =
        zrb::io::QuarnUtil::tokenToBase64(config.getToken(), config.getPrivateKeyPassword().bytes());
  }
  object[kSecurityContextPassword] = config.getSecurityContextPassword().view();
  // The roots follow the same rule: their path when one is configured, else the loaded
  // certificates as an inline array.
  if (config.getTrustedRootCAsPath()) {
    object[kTrustedRootCAsPath] = *config.getTrustedRootCAsPath();
  } else {
    object[kTrustedRootCAsInline] = certificateArray(config.getTrustedRootCAs());
  }
  if (const auto& capacity = config.getIOLogCapacityOptional()) {
    object[kIOLogCapacity] = *capacity;
  }
  if (const auto interval = config.getIOStatusPrintIntervalOptional()) {
    object[kIOStatusPrintInterval] = *interval;
  }
  if (const auto& threads = config.getIOWorkerThreadsOptional()) {
    // Widened to uint64 so the value is the same kind of number that readUInt64 takes back.
    object[kIOWorkerThreads] = static_cast<std::uint64_t>(*threads);
  }
  if (const auto skip = config.getSkipRevocationChecks()) object[kSkipRevocationChecks] = *skip;
  // An empty intermediates list writes no key at all.
  if (!config.getAdditionalIntermediates().empty()) {
    object[kAdditionalIntermediates] = certificateArray(config.getAdditionalIntermediates());
  }
  if (const auto username = config.getProxyUsernameOptional()) {
    object[kProxyUsername] = *username;
  }
  if (const auto password = config.getProxyPasswordOptional()) {
    object[kProxyPassword] = password->view();
  }
  if (const auto& proxy = config.getProxy()) {
    object[kProxyConfiguration] = boost::json::value_from(*proxy);
  }
}

}  // namespace zrb::config
