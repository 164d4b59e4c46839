/*
 * Turns JSON values into the typed members of configuration records. Each to* converter returns a
 * boost::system::result that holds either the value or a Boost.JSON error code. Each read* wrapper
 * pairs a key with one converter and hands both to the read template, which stores a success and
 * passes a failure to warnConversionFailure. All three JSON number kinds go through toUnsigned,
 * and the 64-bit and 16-bit readers differ only in the upper bound they pass.
 */
#include "shared/config/ConfigMemberReader.h"

#include <boost/json/error.hpp>
#include <cmath>

#include "quarn/logging/Logger.h"

namespace zrb::config {

namespace {

using boost::json::error;
using quarn::logging::Logger;

// 2^64: the first floating-point value that no longer fits an unsigned 64-bit integer.
constexpr double kTwoToThe64 = 18446744073709551616.0;

}  // namespace

// Each number kind is first brought to an unsigned 64-bit value and only then compared with max,
// so one bound test serves all three kinds.
boost::system::result<std::uint64_t> ConfigMemberReader::toUnsigned(const boost::json::value& value,
                                                                    std::uint64_t max) noexcept {
  std::uint64_t number = 0;
  if (value.is_uint64()) {
    number = value.get_uint64();
  } else if (value.is_int64()) {
    const std::int64_t signedNumber = value.get_int64();
    // A negative integer reports not_exact rather than not_number, because it is a number that
    // does not fit; -1 fails while 0 passes.
    if (signedNumber < 0) return boost::system::error_code(error::not_exact);
    number = static_cast<std::uint64_t>(signedNumber);
  } else if (value.is_double()) {
    // Worked cases: 80.0 passes as 80; 80.5 fails the trunc test; -0.0 passes as 0, since -0.0 >=
    // 0.0 holds; 2^64 itself fails the upper test.
    const double d = value.get_double();
    // Written so that NaN fails too.
    if (!(d >= 0.0 && d < kTwoToThe64) || std::trunc(d) != d) {
      return boost::system::error_code(error::not_exact);
    }
    // The test above keeps d below 2^64, so this conversion is defined; 1e19 passes as
    // 10000000000000000000.
    number = static_cast<std::uint64_t>(d);
  } else {
    // Strings, booleans, null, arrays and objects all end here with not_number.
    return boost::system::error_code(error::not_number);
  }
  // With the 16-bit bound of 65535, both 65536 and 70000.0 convert first and then fail here with
  // not_exact.
  if (number > max) return boost::system::error_code(error::not_exact);
  return number;
}

// The copy is made from data and size, so embedded NUL characters are kept.
boost::system::result<std::string> ConfigMemberReader::toString(const boost::json::value& value) {
  if (!value.is_string()) return boost::system::error_code(error::not_string);
  const boost::json::string& text = value.get_string();
  return std::string(text.data(), text.size());
}

boost::system::result<SecretText> ConfigMemberReader::toSecret(const boost::json::value& value) {
  if (!value.is_string()) return boost::system::error_code(error::not_string);
  const boost::json::string& text = value.get_string();
  return SecretText(std::string_view(text.data(), text.size()));
}

boost::system::result<bool> ConfigMemberReader::toBool(const boost::json::value& value) noexcept {
  // A bool result cannot be made implicitly from an error code.
  if (!value.is_bool()) {
    return boost::system::result<bool>(boost::system::in_place_error, error::not_bool);
  }
  return value.get_bool();
}

boost::system::result<std::vector<std::string>> ConfigMemberReader::toStringList(
    const boost::json::value& value) {
  if (!value.is_array()) return boost::system::error_code(error::not_array);
  const boost::json::array& array = value.get_array();
  std::vector<std::string> strings;
  strings.reserve(array.size());
  for (const boost::json::value& element : array) {
    // A single non-string element returns at once and drops the strings gathered so far; an empty
    // array converts to an empty list.
    if (!element.is_string()) return boost::system::error_code(error::not_string);
    strings.emplace_back(element.get_string().data(), element.get_string().size());
  }
  return strings;
}

const boost::json::object* ConfigMemberReader::asRecordObject(const boost::json::value& value,
                                                              std::string_view recordName) {
  // The pointer refers into `value` and is valid only while that value lives unchanged.
  if (value.is_object()) return &value.get_object();
  // %.*s with an int length prints recordName without needing a terminating NUL, which a
  // string_view need not have.
  Logger::logFormattedMessage(Logger::kError, "%.*s: deserialization expects JSON object",
                              static_cast<int>(recordName.size()), recordName.data());
  return nullptr;
}

void ConfigMemberReader::warnConversionFailure(std::string_view key,
                                               const boost::system::error_code& error) {
  Logger::logFormattedMessage(Logger::kWarning, "warning parsing json: %.*s: %s",
                              static_cast<int>(key.size()), key.data(), error.message().c_str());
}

void ConfigMemberReader::readUInt64(const boost::json::object& object, std::string_view key,
                                    std::optional<std::uint64_t>& member) {
  // With kUInt64Max the bound test in toUnsigned never rejects, so only the kind, sign and
  // whole-number tests apply.
  read(object, key, member,
       [](const boost::json::value& value) { return toUnsigned(value, kUInt64Max); });
}

void ConfigMemberReader::readUInt16(const boost::json::object& object, std::string_view key,
                                    std::optional<std::uint64_t>& member) {
  // The member stays 64-bit, and only the bound narrows: 65535 is stored, while 65536 leaves the
  // member as it was.
  read(object, key, member,
       [](const boost::json::value& value) { return toUnsigned(value, kUInt16Max); });
}

void ConfigMemberReader::readString(const boost::json::object& object, std::string_view key,
                                    std::optional<std::string>& member) {
  // A pointer to a static member function is a plain function pointer, so read calls it like the
  // lambdas above.
  read(object, key, member, &ConfigMemberReader::toString);
}

void ConfigMemberReader::readSecret(const boost::json::object& object, std::string_view key,
                                    std::optional<SecretText>& member) {
  read(object, key, member, &ConfigMemberReader::toSecret);
}

void ConfigMemberReader::readBool(const boost::json::object& object, std::string_view key,
                                  std::optional<bool>& member) {
  read(object, key, member, &ConfigMemberReader::toBool);
}

void ConfigMemberReader::readStringList(const boost::json::object& object, std::string_view key,
                                        std::optional<std::vector<std::string>>& member) {
  read(object, key, member, &ConfigMemberReader::toStringList);
}

}  // namespace zrb::config
