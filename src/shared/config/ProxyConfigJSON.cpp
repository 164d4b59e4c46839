/*
 * Holds two pairs of proxy JSON conversions. The lenient pair maps the record to and from JSON key
 * by key, leaving bad keys absent. The strict pair writes the platform's ProxyConfig, and reads
 * one by requiring all four keys and raising ConfigError on the first that is missing or fails to
 * convert. Both writers replace whatever the target held with a fresh object.
 */
#include "shared/config/ProxyConfigJSON.h"

#include <boost/json/error.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/logging/Logger.h"
#include "shared/config/ConfigMemberReader.h"
#include "shared/exception/ConfigError.h"

namespace zrb::config {

namespace {

constexpr std::string_view kHostKey = "host";
constexpr std::string_view kPortKey = "port";
constexpr std::string_view kExceptionsKey = "exceptions";
constexpr std::string_view kUseTLSKey = "useTLS";

}  // namespace

ProxyConfigData tag_invoke(boost::json::value_to_tag<ProxyConfigData>,
                           const boost::json::value& value) {
  ProxyConfigData data;
  const boost::json::object* object = ConfigMemberReader::asRecordObject(value, "ProxyConfigData");
  if (object == nullptr) return data;
  ConfigMemberReader::readString(*object, kHostKey, data.host);
  // The 16-bit read keeps the port at or below 65535, even though the member is 64 bits wide.
  ConfigMemberReader::readUInt16(*object, kPortKey, data.port);
  ConfigMemberReader::readStringList(*object, kExceptionsKey, data.exceptions);
  ConfigMemberReader::readBool(*object, kUseTLSKey, data.useTLS);
  return data;
}

void tag_invoke(boost::json::value_from_tag, boost::json::value& target,
                const ProxyConfigData& data) {
  // emplace_object discards whatever the target held. Unlike the portal-client writers, this
  // writer does not add to an existing section.
  boost::json::object& object = target.emplace_object();
  if (data.host) object.emplace(kHostKey, *data.host);
  if (data.port) object.emplace(kPortKey, *data.port);
  if (data.exceptions) {
    // operator[] inserts the key, and emplace_array turns its value into an empty array to fill.
    boost::json::array& exceptions = object[kExceptionsKey].emplace_array();
    exceptions.reserve(data.exceptions->size());
    for (const std::string& host : *data.exceptions) exceptions.emplace_back(host);
  }
  if (data.useTLS) object.emplace(kUseTLSKey, *data.useTLS);
}

}  // namespace zrb::config

namespace quarn::secureio {

namespace {

using zrb::config::ConfigMemberReader;

// Marked noreturn so that callers can use the converted value without a further check. The %.*s
// format is used because a string_view need not be null-terminated.
[[noreturn]] void failStrictRead(std::string_view what, const boost::system::error_code& error) {
  logging::Logger::logFormattedMessage(logging::Logger::kError, "error parsing json: %.*s: %s",
                                       static_cast<int>(what.size()), what.data(),
                                       error.message().c_str());
  throw zrb::config::exception::ConfigError("Invalid json configuration schema");
}

// The converted value of a required key, or the strict failure.
template <typename Convert>
auto requireMember(const boost::json::object& object, std::string_view key, Convert convert) {
  const boost::json::value* value = object.if_contains(key);
  // A missing key is reported with not_found under the key's name.
  if (value == nullptr) failStrictRead(key, boost::json::error::not_found);
  auto converted = convert(*value);
  // The converter returns either the value or an error code, and the error code becomes the logged
  // reason.
  if (!converted.has_value()) failStrictRead(key, converted.error());
  return std::move(*converted);
}

}  // namespace

void tag_invoke(boost::json::value_from_tag, boost::json::value& target, const ProxyConfig& proxy) {
  boost::json::object& object = target.emplace_object();
  object.emplace("host", proxy.getProxyHost());
  object.emplace("port", proxy.getProxyPort());
  boost::json::array& exceptions = object["exceptions"].emplace_array();
  exceptions.reserve(proxy.getExceptions().size());
  for (const std::string& host : proxy.getExceptions()) exceptions.emplace_back(host);
  object.emplace("useTLS", proxy.getUseTLS());
}

std::shared_ptr<ProxyConfig> tag_invoke(boost::json::value_to_tag<std::shared_ptr<ProxyConfig>>,
                                        const boost::json::value& value) {
  if (!value.is_object()) failStrictRead("proxy configuration", boost::json::error::not_object);
  const boost::json::object& object = value.get_object();
  // Keys are required in the order useTLS, exceptions, port, host, so when several are bad, the
  // first in this order is the one reported.
  const bool useTLS = requireMember(object, "useTLS", &ConfigMemberReader::toBool);
  const std::vector<std::string> exceptions =
      requireMember(object, "exceptions", &ConfigMemberReader::toStringList);
  // The upper bound makes the 16-bit cast below lossless. A port of 70000, for example, fails here
  // instead of wrapping.
  const std::uint64_t port = requireMember(object, "port", [](const boost::json::value& v) {
    return ConfigMemberReader::toUnsigned(v, ConfigMemberReader::kUInt16Max);
  });
  const std::string host = requireMember(object, "host", &ConfigMemberReader::toString);
  // Built with a null security context, as in the record-based factory.
  return ProxyConfig::createProxyConfig(nullptr, host, static_cast<std::uint16_t>(port), exceptions,
                                        useTLS);
}

}  // namespace quarn::secureio
