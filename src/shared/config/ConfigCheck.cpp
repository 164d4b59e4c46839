/*
 * Checks the server, portal-client and proxy records of the configuration. Each check gives one
 * result that names its field and is either valid or failed with an error text. Range results also
 * carry their bounds, and the trusted-root, private-key, intermediate and public-key checks carry
 * what they loaded. The validate functions append results to a list in a fixed order.
 * evaluateCheckList then logs every failure and raises ConfigError if there is one, so all
 * problems are reported together.
 */
#include "shared/config/ConfigCheck.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "quarn/logging/Logger.h"
#include "shared/exception/ConfigError.h"

namespace zrb::config {

namespace {

using exception::ConfigError;
using quarn::logging::Logger;

// The largest std::uint32_t, used as the upper bound of several range checks below.
constexpr std::uint64_t kUInt32Max = std::numeric_limits<std::uint32_t>::max();

// Field names of the server record.
constexpr std::string_view kServerPort = "ServerConfigData.port";
// Each name joins record and member with a dot; it is what the check result and the log line show.
constexpr std::string_view kStoragePath = "ServerConfigData.storagePath";
constexpr std::string_view kSecurityContextPassword = "ServerConfigData.securityContextPassword";
constexpr std::string_view kTrustedRootCAs = "ServerConfigData.trustedRootCAs";
constexpr std::string_view kPrivateKey = "ServerConfigData.privateKey";
constexpr std::string_view kIOLogCapacity = "ServerConfigData.ioLogCapacity";
constexpr std::string_view kIOStatusPrintInterval = "ServerConfigData.ioStatusPrintInterval";
constexpr std::string_view kIOWorkerThreads = "ServerConfigData.ioWorkerThreads";
constexpr std::string_view kAdditionalIntermediates = "ServerConfigData.additionalIntermediates";

// Field names of the portal-client record.
constexpr std::string_view kKvrUrl = "KVRClientConfigData.kvrUrl";
constexpr std::string_view kPublicKey = "KVRClientConfigData.publicKey";
constexpr std::string_view kACLExpirationInterval = "KVRClientConfigData.aclExpirationInterval";
constexpr std::string_view kUpdateInterval = "KVRClientConfigData.updateInterval";
constexpr std::string_view kKVRReadWriteTimeout = "KVRClientConfigData.readWriteTimeout";
constexpr std::string_view kLogCapacity = "KVRClientConfigData.logCapacity";

// Field names of the proxy record.
constexpr std::string_view kProxyHost = "ProxyConfigData.host";
constexpr std::string_view kProxyPort = "ProxyConfigData.port";
constexpr std::string_view kProxyExceptions = "ProxyConfigData.exceptions";
constexpr std::string_view kProxyUseTLS = "ProxyConfigData.useTLS";

// Bounds.
constexpr std::uint64_t kMaxACLExpirationIntervalSeconds = 259200;  // three days
// Bounds are inclusive: 255 worker threads pass and 256 fail.
constexpr std::uint64_t kMaxIOWorkerThreads = 255;
// Proxy ports below 1024 are refused.
constexpr std::uint64_t kMinProxyPort = 1024;
constexpr std::uint64_t kMaxProxyPort = 65535;

// printf's %.*s takes its precision as an int, and a string_view need not end in a null byte, so
// its length must be passed.
int lengthOf(std::string_view text) { return static_cast<int>(text.size()); }

// The common part of the pair checks: exactly one of the two members may be present. Gives the
// failed result when both or neither are, and nothing when the present one is to be loaded.
template <typename Result, typename First, typename Second>
std::optional<Result> checkPairPresence(std::string_view fieldName,
                                        const std::optional<First>& first,
                                        const std::optional<Second>& second, const char* bothText,
                                        const char* neitherText) {
  // Example: with trustedRootCAsPath and trustedRootCAsInline both set, the result carries
  // bothText; with both absent, it carries neitherText. With exactly one set, nullopt comes back
  // and the caller goes on to load that one.
  if (first && second) return failCheck<Result>(fieldName, bothText);
  if (!first && !second) return failCheck<Result>(fieldName, neitherText);
  return std::nullopt;
}

// Sets the bounds on every range result, passed or failed, so that logCheckResult can print them.
RangeCheckResult rangeResult(RangeCheckResult result, std::uint64_t min, std::uint64_t max) {
  result.min = min;
  result.max = max;
  return result;
}

}  // namespace

bool isValidCheck(const ConfigCheckResult& result) {
  // Works for every alternative of the variant, since each of them has isValid.
  return std::visit([](const auto& r) { return r.isValid(); }, result);
}

void logCheckResult(std::string_view prefix, const ConfigCheckResult& result) {
  // Valid results log nothing, so a caller may pass every result of a list.
  if (isValidCheck(result)) return;
  if (const auto* range = std::get_if<RangeCheckResult>(&result)) {
    // Example: "ServerConfigData.ioWorkerThreads: <error text>, value should be from 1 to 255",
    // with the prefix in front.
    Logger::logFormattedMessage(Logger::kError, "%.*s%.*s: %s, value should be from %lu to %lu",
                                lengthOf(prefix), prefix.data(), lengthOf(range->fieldName),
                                range->fieldName.data(), range->getError().c_str(), range->min,
                                range->max);
    return;
  }
  std::visit(
      [prefix](const auto& r) {
        Logger::logFormattedMessage(Logger::kError, "%.*s%.*s: %s", lengthOf(prefix), prefix.data(),
                                    lengthOf(r.fieldName), r.fieldName.data(),
                                    r.getError().c_str());
      },
      result);
}

void evaluateCheckList(const ConfigCheckList& list, const std::string& errorMessage) {
  // An empty list, or one whose checks are all valid, returns without logging. Otherwise every
  // failed result is logged, in list order, before the raise.
  if (std::all_of(list.begin(), list.end(), isValidCheck)) return;
  for (const ConfigCheckResult& result : list) logCheckResult("", result);
  throw ConfigError(errorMessage);
}

RangeCheckResult checkRangeOptional(std::string_view fieldName,
                                    const std::optional<std::uint64_t>& member, std::uint64_t min,
                                    std::uint64_t max) {
  // An absent member passes. Bounds are inclusive, so with min 1 and max 255, the values 0 and 256
  // fail while 1 and 255 pass.
  if (member && (*member < min || *member > max)) {
    return rangeResult(failCheck<RangeCheckResult>(fieldName, std::string(kFieldIsNotInRange)), min,
                       max);
  }
  return rangeResult(passCheck<RangeCheckResult>(fieldName), min, max);
}

RangeCheckResult checkRangeRequired(std::string_view fieldName,
                                    const std::optional<std::uint64_t>& member, std::uint64_t min,
                                    std::uint64_t max) {
  // This is the only difference from the optional check: an absent member fails with
  // kFieldHasNoValue.
  if (!member) {
    return rangeResult(failCheck<RangeCheckResult>(fieldName, std::string(kFieldHasNoValue)), min,
                       max);
  }
  return checkRangeOptional(fieldName, member, min, max);
}

RangeCheckResult checkPort(const std::optional<std::uint64_t>& port, std::uint64_t boundA,
                           std::uint64_t boundB) {
  // The bounds may come in either order; 65535 and 1024 give the range 1024 to 65535. The field
  // name is ServerConfigData.port whatever the bounds are.
  return checkRangeRequired(kServerPort, port, std::min(boundA, boundB), std::max(boundA, boundB));
}

TrustedRootCAsCheckResult hasTrustedRootCAs(const ServerConfigData& data) {
  if (auto failed = checkPairPresence<TrustedRootCAsCheckResult>(
          kTrustedRootCAs, data.trustedRootCAsPath, data.trustedRootCAsInline,
          "Both fields are present: trustedRootCAsPath and trustedRootCAsInline. Use only one.",
          "Missing both fields: trustedRootCAsPath and trustedRootCAsInline.")) {
    // Moves the failed result out of the optional.
    return std::move(*failed);
  }
  CertificateList certificates;
  // Only ConfigError and std::bad_optional_access are caught here; each is logged and becomes a
  // failed result carrying its text. Any other exception leaves the function.
  try {
    certificates = data.trustedRootCAsPath ? parseCertificatesFromPEMFile(*data.trustedRootCAsPath)
                                           : parseCertificateList(*data.trustedRootCAsInline);
  } catch (const ConfigError& e) {
    Logger::logFormattedMessage(Logger::kError, "hasTrustedRootCAs: %s", e.what());
    return failCheck<TrustedRootCAsCheckResult>(kTrustedRootCAs, e.what());
  } catch (const std::bad_optional_access& e) {
    Logger::logFormattedMessage(Logger::kError, "hasTrustedRootCAs: invalid configuration: %s",
                                e.what());
    return failCheck<TrustedRootCAsCheckResult>(kTrustedRootCAs, e.what());
  }
  // A load that succeeds but finds no certificate still fails.
  if (certificates.empty()) {
    return failCheck<TrustedRootCAsCheckResult>(
        kTrustedRootCAs, "No trusted root CAs configured. Please make sure it is in PEM format.");
  }
  return passCheck<TrustedRootCAsCheckResult>(kTrustedRootCAs, std::move(certificates));
}

PrivateKeyCheckResult hasPrivateKey(const ServerConfigData& data) {
  // The password is tested first, so its absence is the only failure reported, even when the path
  // and inline members are also wrong.
  if (!data.privateKeyPassword) {
    return failCheck<PrivateKeyCheckResult>(kPrivateKey,
                                            "Missing mandatory field: privateKeyPassword");
  }
  if (auto failed = checkPairPresence<PrivateKeyCheckResult>(
          kPrivateKey, data.privateKeyPath, data.privateKeyInline,
          "Both fields are present: privateKeyPath and privateKeyInline. Use only one.",
          "Missing both fields: privateKeyPath and privateKeyInline.")) {
    return std::move(*failed);
  }
  try {
    // After the pair check exactly one of path and inline is set, so the chosen optional holds a
    // value.
    auto token =
        data.privateKeyPath
            ? parseTokenFromP12File(*data.privateKeyPath, *data.privateKeyPassword)
            : parseTokenFromP12Base64String(*data.privateKeyInline, *data.privateKeyPassword);
    return passCheck<PrivateKeyCheckResult>(kPrivateKey, std::move(token));
  } catch (const ConfigError& e) {
    Logger::logFormattedMessage(Logger::kError, "hasPrivateKey: %s", e.what());
    return failCheck<PrivateKeyCheckResult>(kPrivateKey, e.what());
  }
}

CertificateListCheckResult certificatesCheckOptional(const ServerConfigData& data) {
  if (!data.additionalIntermediates) {
    // An absent list passes, with nothing loaded.
    return passCheck<CertificateListCheckResult>(kAdditionalIntermediates);
  }
  try {
    return passCheck<CertificateListCheckResult>(
        kAdditionalIntermediates, parseCertificateList(*data.additionalIntermediates));
  } catch (const ConfigError& e) {
    Logger::logFormattedMessage(Logger::kError, "certificatesCheckOptional: %.*s: %s",
                                lengthOf(kAdditionalIntermediates), kAdditionalIntermediates.data(),
                                e.what());
    return failCheck<CertificateListCheckResult>(kAdditionalIntermediates, e.what());
  }
}

PublicKeyCheckResult checkPublicKey(const KVRClientConfigData& data) {
  if (auto failed = checkPairPresence<PublicKeyCheckResult>(
          kPublicKey, data.publicKeyPath, data.publicKeyInline,
          "Both fields are present: publicKeyPath and publicKeyInline. Use only one.",
          "Missing both fields: publicKeyPath and publicKeyInline.")) {
    return std::move(*failed);
  }
  try {
    auto key = data.publicKeyPath ? parsePublicKeyFromFile(*data.publicKeyPath)
                                  : parsePublicKeyFromPEMBase64String(*data.publicKeyInline);
    return passCheck<PublicKeyCheckResult>(kPublicKey, std::move(key));
  } catch (const ConfigError& e) {
    // The loader has logged the cause.
    return failCheck<PublicKeyCheckResult>(kPublicKey, e.what());
  }
}

// The returning forms start a fresh list. The appending forms add to a given list, which is how
// the server check takes in the proxy checks.
ConfigCheckList validateKVRClientConfigData(const KVRClientConfigData& data) {
  ConfigCheckList list;
  validateKVRClientConfigData(data, list);
  return list;
}

void validateKVRClientConfigData(const KVRClientConfigData& data, ConfigCheckList& list) {
  // One result per check, in this order.
  list.emplace_back(checkPresence(kKvrUrl, data.kvrUrl));
  list.emplace_back(checkPublicKey(data));
  // The expiration interval must be 1 to 259200 seconds; both zero and absence are refused.
  list.emplace_back(checkRangeRequired(kACLExpirationInterval, data.aclExpirationInterval, 1,
                                       kMaxACLExpirationIntervalSeconds));
  list.emplace_back(checkRangeOptional(kUpdateInterval, data.updateInterval, 1, kUInt32Max));
  list.emplace_back(checkRangeOptional(kKVRReadWriteTimeout, data.readWriteTimeout, 1, kUInt32Max));
  // A log capacity of 0 is allowed, unlike the two values above.
  list.emplace_back(checkRangeOptional(kLogCapacity, data.logCapacity, 0, kUInt32Max));
}

ConfigCheckList validateServerConfigData(const ServerConfigData& data) {
  ConfigCheckList list;
  validateServerConfigData(data, list);
  return list;
}

// Each check runs even after an earlier one has failed, so one pass reports every problem. The
// trusted-root and private-key checks load their material here.
void validateServerConfigData(const ServerConfigData& data, ConfigCheckList& list) {
  list.emplace_back(checkPresence(kStoragePath, data.storagePath));
  list.emplace_back(checkPresence(kSecurityContextPassword, data.securityContextPassword));
  list.emplace_back(hasTrustedRootCAs(data));
  list.emplace_back(hasPrivateKey(data));
  list.emplace_back(checkRangeOptional(kIOLogCapacity, data.ioLogCapacity, 0, kUInt32Max));
  list.emplace_back(
      checkRangeOptional(kIOStatusPrintInterval, data.ioStatusPrintInterval, 0, kUInt32Max));
  list.emplace_back(
      checkRangeOptional(kIOWorkerThreads, data.ioWorkerThreads, 1, kMaxIOWorkerThreads));
  list.emplace_back(certificatesCheckOptional(data));
  // When a proxy record is present, its results are appended to the same list, after the server's
  // own.
  if (data.proxyConfiguration) validateProxyConfigData(*data.proxyConfiguration, list);
}

ConfigCheckList validateProxyConfigData(const ProxyConfigData& data) {
  ConfigCheckList list;
  validateProxyConfigData(data, list);
  return list;
}

// All four members must be present, and the port must also lie from 1024 to 65535.
void validateProxyConfigData(const ProxyConfigData& data, ConfigCheckList& list) {
  list.emplace_back(checkPresence(kProxyHost, data.host));
  list.emplace_back(checkRangeRequired(kProxyPort, data.port, kMinProxyPort, kMaxProxyPort));
  list.emplace_back(checkPresence(kProxyExceptions, data.exceptions));
  list.emplace_back(checkPresence(kProxyUseTLS, data.useTLS));
}

}  // namespace zrb::config
