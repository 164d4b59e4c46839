#pragma once
// The lenient member reading shared by every configuration record reader: a missing key leaves
// its member absent without a word, a key whose value does not convert leaves it absent and logs
// a warning naming the key (never the value: the file holds passwords). Conversions report
// failures as Boost.JSON error codes, whose texts the warnings carry.
//
// Stateless; any thread (the only shared thing touched is the logger).

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/system/result.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/config/SecretText.h"

namespace zrb::config {

class ConfigMemberReader {
 public:
  static constexpr std::uint64_t kUInt64Max = std::numeric_limits<std::uint64_t>::max();
  static constexpr std::uint64_t kUInt16Max = std::numeric_limits<std::uint16_t>::max();

  ConfigMemberReader() = delete;

  // The unsigned number rules: an integer from 0 to `max`, or a floating-point number that is a
  // whole number from 0 to `max` (and below 2^64). Everything else is a conversion failure.
  static boost::system::result<std::uint64_t> toUnsigned(const boost::json::value& value,
                                                         std::uint64_t max) noexcept;
  static boost::system::result<std::string> toString(const boost::json::value& value);
  // A string straight into wiped memory, with no plain copy on the way.
  static boost::system::result<SecretText> toSecret(const boost::json::value& value);
  static boost::system::result<bool> toBool(const boost::json::value& value) noexcept;
  // An array whose every element is a string; one element of another kind fails the whole.
  static boost::system::result<std::vector<std::string>> toStringList(
      const boost::json::value& value);

  // The object a record reader works on, or null after logging "<recordName>: deserialization
  // expects JSON object" at error level.
  static const boost::json::object* asRecordObject(const boost::json::value& value,
                                                   std::string_view recordName);

  // Logs "warning parsing json: <key>: <error text>" at warning level.
  static void warnConversionFailure(std::string_view key, const boost::system::error_code& error);

  // Reads `key` of `object` into `member` with `convert` (a function from a JSON value to a
  // boost::system::result), by the lenient rule above.
  template <typename T, typename Convert>
  static void read(const boost::json::object& object, std::string_view key,
                   std::optional<T>& member, Convert&& convert) {
    const boost::json::value* value = object.if_contains(key);
    if (value == nullptr) return;
    auto converted = std::forward<Convert>(convert)(*value);
    if (converted.has_value()) {
      member = std::move(*converted);
    } else {
      warnConversionFailure(key, converted.error());
    }
  }

  static void readUInt64(const boost::json::object& object, std::string_view key,
                         std::optional<std::uint64_t>& member);
  static void readUInt16(const boost::json::object& object, std::string_view key,
                         std::optional<std::uint64_t>& member);
  static void readString(const boost::json::object& object, std::string_view key,
                         std::optional<std::string>& member);
  static void readSecret(const boost::json::object& object, std::string_view key,
                         std::optional<SecretText>& member);
  static void readBool(const boost::json::object& object, std::string_view key,
                       std::optional<bool>& member);
  static void readStringList(const boost::json::object& object, std::string_view key,
                             std::optional<std::vector<std::string>>& member);
};

}  // namespace zrb::config
