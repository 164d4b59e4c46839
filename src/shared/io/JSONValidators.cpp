/*
 * Holds the member checks that documents run in validate. Each getter finds a key in a main
 * object, checks its kind or range, and returns a reference into the object or a converted number.
 * Every failure goes through logAndThrow, which logs at error level and throws
 * JSONParsingException with the text "error validating <name> json: " followed by the detail. The
 * name passed in is the document's main object name. requirePositiveTimeout is the one exception
 * to this pattern: it throws IllegalArgumentException and logs nothing.
 */
#include "shared/io/JSONValidators.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cmath>
#include <exception>
#include <limits>

#include "quarn/logging/Logger.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/exception/JSONParsingException.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::io {
namespace {

// The largest TCP or UDP port number, used as the inclusive upper bound in isPort.
constexpr std::uint64_t kMaxPort = 65535;
// 2^63, which is exact as a double; it is the exclusive upper bound for a double converted in
// getInt64.
constexpr double kTwoTo63 = 9223372036854775808.0;

// For example, the name "error" gives "error validating error json: ".
std::string prefix(const std::string& name) { return "error validating " + name + " json: "; }

// Marked noreturn so that callers can end in a call to it without a return statement after it.
[[noreturn]] void logAndThrow(const std::string& text) {
  quarn::logging::Logger::logMessage(quarn::logging::Logger::kError, text);
  throw exception::JSONParsingException(text);
}

[[noreturn]] void throwOutOfRange(const std::string& name, std::string_view key, std::uint64_t min,
                                  std::uint64_t max) {
  logAndThrow(prefix(name) + "entry '" + std::string(key) + "' is out of range, should be from " +
              std::to_string(min) + " to " + std::to_string(max));
}

const boost::json::value& getMember(const std::string& name, const boost::json::object& object,
                                    std::string_view key) {
  // Only an absent key fails here; a member that is present but null passes this step and then
  // fails the caller's kind check.
  const boost::json::value* member = object.if_contains(key);
  if (member == nullptr) {
    throwInvalidOrMissing(name, key);
  }
  return *member;
}

// NaN and the infinities fail std::isfinite; 80.0 passes, while 80.5 fails because trunc gives 80.
bool isWholeNumber(double value) { return std::isfinite(value) && std::trunc(value) == value; }

// Accepts any of the three numeric kinds when the value is a whole number from 0 to 65535; for
// example, 443.0 passes while -1 and 65536 fail.
bool isPort(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::int64:
      // The sign is tested before the cast, because -1 cast to unsigned would become 2^64-1.
      return value.get_int64() >= 0 && static_cast<std::uint64_t>(value.get_int64()) <= kMaxPort;
    case boost::json::kind::uint64:
      return value.get_uint64() <= kMaxPort;
    case boost::json::kind::double_: {
      const double port = value.get_double();
      return isWholeNumber(port) && port >= 0.0 && port <= static_cast<double>(kMaxPort);
    }
    default:
      return false;
  }
}

}  // namespace

void throwInvalidOrMissing(const std::string& name, std::string_view key) {
  logAndThrow(prefix(name) + "entry '" + std::string(key) + "' is invalid or missing");
}

void throwBothMissing(const std::string& name, std::string_view key1, std::string_view key2) {
  logAndThrow(prefix(name) + "entries '" + std::string(key1) + "' or '" + std::string(key2) +
              "' are missing");
}

void throwValidationError(const std::string& name, const std::string& message) {
  logAndThrow(prefix(name) + message);
}

// The returned reference points into object and stays valid only while that member is not changed
// or removed.
const boost::json::string& getString(const std::string& name, const boost::json::object& object,
                                     std::string_view key) {
  const boost::json::value& member = getMember(name, object, key);
  if (!member.is_string()) {
    throwInvalidOrMissing(name, key);
  }
  return member.get_string();
}

bool getBool(const std::string& name, const boost::json::object& object, std::string_view key) {
  const boost::json::value& member = getMember(name, object, key);
  if (!member.is_bool()) {
    throwInvalidOrMissing(name, key);
  }
  return member.get_bool();
}

const boost::json::array& getArray(const std::string& name, const boost::json::object& object,
                                   std::string_view key) {
  const boost::json::value& member = getMember(name, object, key);
  if (!member.is_array()) {
    throwInvalidOrMissing(name, key);
  }
  return member.get_array();
}

const boost::json::object& getObject(const std::string& name, const boost::json::object& object,
                                     std::string_view key) {
  const boost::json::value& member = getMember(name, object, key);
  if (!member.is_object()) {
    throwInvalidOrMissing(name, key);
  }
  return member.get_object();
}

std::uint64_t getUInt64(const std::string& name, const boost::json::object& object,
                        std::string_view key) {
  const boost::json::value& member = getMember(name, object, key);
  // The library's conversion is exact: a double passes only when it equals an integer that
  // fits, and its bound stays below 2^64.
  boost::system::error_code ec;
  // The error_code form reports a negative value, a fraction or an overflow without throwing, so
  // each case gives the same invalid-or-missing message.
  const auto number = member.to_number<std::uint64_t>(ec);
  if (ec) {
    throwInvalidOrMissing(name, key);
  }
  return number;
}

std::int64_t getInt64(const std::string& name, const boost::json::object& object,
                      std::string_view key) {
  const boost::json::value& member = getMember(name, object, key);
  switch (member.kind()) {
    case boost::json::kind::int64:
      return member.get_int64();
    case boost::json::kind::uint64:
      // An unsigned value above INT64_MAX, such as 2^63, is rejected rather than wrapped to a
      // negative number.
      if (member.get_uint64() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(member.get_uint64());
      }
      break;
    case boost::json::kind::double_: {
      // -2^63 is exact as a double; +2^63 is just past the range.
      const double number = member.get_double();
      // -9223372036854775808.0 is accepted, while 9223372036854775808.0 and 1e300 are rejected.
      if (isWholeNumber(number) && number >= -kTwoTo63 && number < kTwoTo63) {
        return static_cast<std::int64_t>(number);
      }
      break;
    }
    default:
      break;
  }
  // Reached for bool, string, null, array and object members, and for numbers that failed the
  // range checks above.
  throwInvalidOrMissing(name, key);
}

std::uint64_t getUInt64InRange(const std::string& name, const boost::json::object& object,
                               std::string_view key, std::uint64_t min, std::uint64_t max) {
  const std::uint64_t number = getUInt64(name, object, key);
  // With min 1 and max 10, both 0 and 11 fail with a message giving the bounds; a non-integer
  // instead fails earlier in getUInt64 with the invalid-or-missing message.
  if (number < min || number > max) {
    throwOutOfRange(name, key, min, max);
  }
  return number;
}

std::uint64_t getUInt32(const std::string& name, const boost::json::object& object,
                        std::string_view key) {
  // The range is 0 to 4294967295, and the value is returned as a 64-bit number.
  return getUInt64InRange(name, object, key, 0, std::numeric_limits<std::uint32_t>::max());
}

void checkArrayOfStrings(const std::string& name, const boost::json::array& array,
                         std::string_view label) {
  for (const boost::json::value& element : array) {
    if (!element.is_string()) {
      // Array elements have no key, so label names the array in the failure message.
      throwInvalidOrMissing(name, label);
    }
  }
}

void checkArrayOfStringPairs(const std::string& name, const boost::json::array& array,
                             std::string_view label, std::string_view key1, std::string_view key2) {
  for (const boost::json::value& element : array) {
    if (!element.is_object()) {
      throwInvalidOrMissing(name, label);
    }
    // Each element must hold strings at both keys; extra members are allowed.
    checkStringPair(name, element.get_object(), key1, key2);
  }
}

void checkStringPair(const std::string& name, const boost::json::object& object,
                     std::string_view key1, std::string_view key2) {
  getString(name, object, key1);
  getString(name, object, key2);
}

const boost::json::string& getOneOfTwoStrings(const std::string& name,
                                              const boost::json::object& object,
                                              std::string_view key1, std::string_view key2) {
  // When both keys are present, both must hold strings, and the first one is returned; for
  // example, a number at key1 fails even if key2 holds a string.
  const bool hasFirst = object.contains(key1);
  const bool hasSecond = object.contains(key2);
  if (!hasFirst && !hasSecond) {
    throwBothMissing(name, key1, key2);
  }
  const boost::json::string* first = hasFirst ? &getString(name, object, key1) : nullptr;
  const boost::json::string* second = hasSecond ? &getString(name, object, key2) : nullptr;
  // At least one key is present at this point, so second is non-null whenever first is null.
  return first != nullptr ? *first : *second;
}

void checkPorts(const std::string& name, const boost::json::array& ports) {
  for (const boost::json::value& port : ports) {
    if (!isPort(port)) {
      throwValidationError(name, "wrong port value");
    }
  }
}

void checkRules(const std::string& name, const boost::json::object& rules, std::string_view hostKey,
                std::string_view portsKey) {
  // An empty rules object is rejected, and the rule names (the keys) are not checked.
  if (rules.empty()) {
    throwValidationError(name, "rules member is empty");
  }
  for (const boost::json::key_value_pair& rule : rules) {
    if (!rule.value().is_object()) {
      throwValidationError(name, "rules member is not an object");
    }
    const boost::json::object& body = rule.value().get_object();
    getString(name, body, hostKey);
    // An empty ports array passes, since checkPorts only tests the elements present.
    checkPorts(name, getArray(name, body, portsKey));
  }
}

void parsePublicKey(const std::string& name, const boost::json::value& value) {
  std::string failure;
  try {
    // The decoded key is discarded, so the call only checks that decoding succeeds; an error from
    // as_string on a non-string value is caught here as well.
    QuarnUtil::decodePublicKey(std::string(value.as_string()));
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // The message includes the member's JSON text and the text of the caught exception.
  throwValidationError(name, "cannot parse public key: " + boost::json::serialize(value) +
                                 ", exception: " + failure);
}

void requirePositiveTimeout(bool isPositive) {
  if (!isPositive) {
    // Unlike the other failures in this file, this one is not logged and is not a
    // JSONParsingException.
    throw exception::IllegalArgumentException("timeout should be greater than 0");
  }
}

}  // namespace zrb::io
