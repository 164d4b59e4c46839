#pragma once
// Typed readers and checks of the members of a document's main object. Every failure has one
// text form, "error validating <name> json: <detail>", which is logged at error level and then
// thrown as zrb::exception::JSONParsingException; callers do not log it again. The validators
// never change what they read. Stateless; any thread.
//
// `name` is the document's main-object name (JSONObjectBase::getMainObjectName), used only in
// the message texts.

#include <boost/json/fwd.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace zrb::io {

// The reporting functions: compose the text, log it at level 10, throw it.
[[noreturn]] void throwInvalidOrMissing(const std::string& name, std::string_view key);
[[noreturn]] void throwBothMissing(const std::string& name, std::string_view key1,
                                   std::string_view key2);
[[noreturn]] void throwValidationError(const std::string& name, const std::string& message);

// Member readers. A missing member and a member of the wrong kind are the same failure:
// "entry '<key>' is invalid or missing".
const boost::json::string& getString(const std::string& name, const boost::json::object& object,
                                     std::string_view key);
// Only true and false; the numbers 0 and 1 are no booleans.
bool getBool(const std::string& name, const boost::json::object& object, std::string_view key);
const boost::json::array& getArray(const std::string& name, const boost::json::object& object,
                                   std::string_view key);
const boost::json::object& getObject(const std::string& name, const boost::json::object& object,
                                     std::string_view key);
// A non-negative signed integer, an unsigned integer, or a floating-point number that equals an
// unsigned 64-bit integer exactly (2.0 passes; 2.5, -1 and 1e30 fail).
std::uint64_t getUInt64(const std::string& name, const boost::json::object& object,
                        std::string_view key);
// A signed integer, an unsigned one up to 2^63 - 1, or a floating-point number that equals a
// signed 64-bit integer exactly.
std::int64_t getInt64(const std::string& name, const boost::json::object& object,
                      std::string_view key);
// getUInt64, then min <= value <= max, else "entry '<key>' is out of range, should be from <min>
// to <max>".
std::uint64_t getUInt64InRange(const std::string& name, const boost::json::object& object,
                               std::string_view key, std::uint64_t min, std::uint64_t max);
// getUInt64InRange from 0 to 4294967295.
std::uint64_t getUInt32(const std::string& name, const boost::json::object& object,
                        std::string_view key);

// Every element a string, else invalid-or-missing for `label`. An empty array passes.
void checkArrayOfStrings(const std::string& name, const boost::json::array& array,
                         std::string_view label);
// Every element an object (else `label` is reported) whose `key1` and `key2` members are strings
// (else that key is reported).
void checkArrayOfStringPairs(const std::string& name, const boost::json::array& array,
                             std::string_view label, std::string_view key1, std::string_view key2);
// `key1` a string, then `key2` a string.
void checkStringPair(const std::string& name, const boost::json::object& object,
                     std::string_view key1, std::string_view key2);
// At least one of the two members present (else both are reported missing), and each present one
// a string. Returns the first of them that is present.
const boost::json::string& getOneOfTwoStrings(const std::string& name,
                                              const boost::json::object& object,
                                              std::string_view key1, std::string_view key2);
// Every element a port number from 0 to 65535 (integers, or floating-point numbers without
// fraction), else "wrong port value". An empty array passes.
void checkPorts(const std::string& name, const boost::json::array& ports);
// A non-empty object of rules, each an object with a string `hostKey` and a `portsKey` array that
// passes checkPorts.
void checkRules(const std::string& name, const boost::json::object& rules, std::string_view hostKey,
                std::string_view portsKey);
// The value must be a string whose text decodes to a valid public key. The key is only checked,
// not kept.
void parsePublicKey(const std::string& name, const boost::json::value& value);

// Throws zrb::exception::IllegalArgumentException "timeout should be greater than 0" unless
// `isPositive`; the caller makes the test because timeouts come in several types.
void requirePositiveTimeout(bool isPositive);

}  // namespace zrb::io
