#pragma once
// The checks between the raw configuration records and the immutable configuration. A list
// builder turns a record into an ordered list of results, one per tested field; a builder of the
// configuration evaluates the list (evaluateCheckList): if any result failed, every failure is
// logged in list order and one ConfigError is raised for the record. Checks of a token,
// certificates or a key load them on the way, and the builder moves the loaded objects out of the
// results afterwards.
//
// Stateless functions; any thread. Results are plain values owned by their list.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quarn/core/IAsymmetricPublicKey.h"
#include "quarn/core/ICertificate.h"
#include "quarn/core/IToken.h"
#include "shared/config/ConfigLoaders.h"
#include "shared/config/KVRClientConfigData.h"
#include "shared/config/ProxyConfigData.h"
#include "shared/config/ServerConfigData.h"

namespace zrb::config {

// Error texts shared by the plain checks.
inline constexpr std::string_view kFieldHasNoValue = "Field has no value";
inline constexpr std::string_view kFieldIsNotInRange = "Field is not in range";

// The outcome of one check: the check's value when it passed, an error text when it failed.
// `fieldName` views a constant text ("ServerConfigData.storagePath").
template <typename T>
struct FieldCheckResult {
  using ValueType = T;

  std::string_view fieldName;
  std::variant<T, std::string> outcome;

  bool isValid() const noexcept { return outcome.index() == 0; }
  // Preconditions: failed (getError) or passed (getValue).
  const std::string& getError() const { return std::get<1>(outcome); }
  T& getValue() { return std::get<0>(outcome); }
  const T& getValue() const { return std::get<0>(outcome); }
};

// The result kinds, distinct types so that the list's variant tells them apart.
struct PresenceCheckResult : FieldCheckResult<std::monostate> {};
// A number check; `min` and `max` are the inclusive bounds it applied, set whatever the outcome.
struct RangeCheckResult : FieldCheckResult<std::monostate> {
  std::uint64_t min = 0;
  std::uint64_t max = 0;
};
struct TrustedRootCAsCheckResult : FieldCheckResult<CertificateList> {};
struct PrivateKeyCheckResult : FieldCheckResult<std::shared_ptr<quarn::core::IToken>> {};
struct PublicKeyCheckResult : FieldCheckResult<std::shared_ptr<quarn::core::IAsymmetricPublicKey>> {
};
struct CertificateListCheckResult : FieldCheckResult<CertificateList> {};

using ConfigCheckResult =
    std::variant<PresenceCheckResult, RangeCheckResult, TrustedRootCAsCheckResult,
                 PrivateKeyCheckResult, PublicKeyCheckResult, CertificateListCheckResult>;
using ConfigCheckList = std::vector<ConfigCheckResult>;

template <typename Result>
Result passCheck(std::string_view fieldName, typename Result::ValueType value = {}) {
  Result result;
  result.fieldName = fieldName;
  result.outcome.template emplace<0>(std::move(value));
  return result;
}

template <typename Result>
Result failCheck(std::string_view fieldName, std::string error) {
  Result result;
  result.fieldName = fieldName;
  result.outcome.template emplace<1>(std::move(error));
  return result;
}

bool isValidCheck(const ConfigCheckResult& result);
// Logs a failed result at error level: "<prefix><field>: <error>", for a range result followed by
// ", value should be from <min> to <max>". A valid result logs nothing.
void logCheckResult(std::string_view prefix, const ConfigCheckResult& result);
// Returns when every result is valid; else logs every failed one in list order (empty prefix)
// and raises ConfigError with `errorMessage`.
void evaluateCheckList(const ConfigCheckList& list, const std::string& errorMessage);

// The value of the first valid result of kind `Result`, moved out of the list; empty when the
// list holds none.
template <typename Result>
std::optional<typename Result::ValueType> takeCheckValue(ConfigCheckList& list) {
  for (ConfigCheckResult& entry : list) {
    if (auto* result = std::get_if<Result>(&entry); result != nullptr && result->isValid()) {
      return std::move(result->getValue());
    }
  }
  return std::nullopt;
}

// The forms of check.
template <typename T>
PresenceCheckResult checkPresence(std::string_view fieldName, const std::optional<T>& member) {
  return member ? passCheck<PresenceCheckResult>(fieldName)
                : failCheck<PresenceCheckResult>(fieldName, std::string(kFieldHasNoValue));
}
// An absent member passes.
RangeCheckResult checkRangeOptional(std::string_view fieldName,
                                    const std::optional<std::uint64_t>& member, std::uint64_t min,
                                    std::uint64_t max);
// An absent member fails with "Field has no value".
RangeCheckResult checkRangeRequired(std::string_view fieldName,
                                    const std::optional<std::uint64_t>& member, std::uint64_t min,
                                    std::uint64_t max);
// A required range check of "ServerConfigData.port" between the smaller and the larger bound.
RangeCheckResult checkPort(const std::optional<std::uint64_t>& port, std::uint64_t boundA,
                           std::uint64_t boundB);

// The checks that load what they check.
TrustedRootCAsCheckResult hasTrustedRootCAs(const ServerConfigData& data);
PrivateKeyCheckResult hasPrivateKey(const ServerConfigData& data);
// std::bad_optional_access of an entry without text passes through.
CertificateListCheckResult certificatesCheckOptional(const ServerConfigData& data);
PublicKeyCheckResult checkPublicKey(const KVRClientConfigData& data);

// List builders; the second form of each appends to `list`.
ConfigCheckList validateKVRClientConfigData(const KVRClientConfigData& data);
void validateKVRClientConfigData(const KVRClientConfigData& data, ConfigCheckList& list);
// Appends the proxy checks when the record holds a proxy configuration.
ConfigCheckList validateServerConfigData(const ServerConfigData& data);
void validateServerConfigData(const ServerConfigData& data, ConfigCheckList& list);
ConfigCheckList validateProxyConfigData(const ProxyConfigData& data);
void validateProxyConfigData(const ProxyConfigData& data, ConfigCheckList& list);

}  // namespace zrb::config
