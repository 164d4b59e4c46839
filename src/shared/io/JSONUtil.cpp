/*
 * Converts between Boost.JSON arrays and standard string containers. Every element goes through
 * stringOf, so a non-string element raises the library's own conversion error. Pair elements that
 * are not objects, or that lack a key, raise library errors too. The setters only append and never
 * clear the array they are given.
 */
#include "shared/io/JSONUtil.h"

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>
#include <boost/system/system_error.hpp>

namespace zrb::io {
namespace {

// The library's own conversion, so that a wrong kind raises its system_error.
std::string stringOf(const boost::json::value& value) {
  // value_to throws boost::system::system_error when the value is not a JSON string.
  return boost::json::value_to<std::string>(value);
}

}  // namespace

void JSONUtil::setArrayOfStrings(boost::json::array& array,
                                 const std::vector<std::string>& values) {
  // Reserving for the old size plus the new entries lets the appends below run with at most one
  // reallocation.
  array.reserve(array.size() + values.size());
  for (const std::string& value : values) {
    array.emplace_back(value);
  }
}

// Throws on the first non-string element, so no partial list is returned.
std::vector<std::string> JSONUtil::getArrayOfStrings(const boost::json::array& array) {
  std::vector<std::string> values;
  values.reserve(array.size());
  for (const boost::json::value& element : array) {
    values.push_back(stringOf(element));
  }
  return values;
}

void JSONUtil::setArrayOfStringPairs(boost::json::array& array,
                                     const std::map<std::string, std::string>& values,
                                     std::string_view key1, std::string_view key2) {
  array.reserve(array.size() + values.size());
  for (const auto& [first, second] : values) {
    array.emplace_back(boost::json::object{{key1, first}, {key2, second}});
  }
}

std::map<std::string, std::string> JSONUtil::getArrayOfStringPairs(const boost::json::array& array,
                                                                   std::string_view key1,
                                                                   std::string_view key2) {
  std::map<std::string, std::string> values;
  for (const boost::json::value& element : array) {
    // Members other than key1 and key2 are ignored, so {"k":"a","v":"1","x":2} with keys "k","v"
    // gives the entry "a" to "1".
    const boost::json::object* pair = element.if_object();
    if (pair == nullptr) {
      // A non-object element raises the same error kind as the library's own conversions, so
      // callers can handle all failures here as one type.
      throw boost::system::system_error(boost::json::error::not_object);
    }
    // A missing key raises the library's out-of-range error.
    values.insert_or_assign(stringOf(pair->at(key1)), stringOf(pair->at(key2)));
  }
  return values;
}

std::string JSONUtil::toString(const boost::json::value& value) { return stringOf(value); }

quarn::base::SecureBytes JSONUtil::toBytes(const boost::json::value& value) {
  const boost::json::string* text = value.if_string();
  if (text == nullptr) {
    throw boost::system::system_error(boost::json::error::not_string);
  }
  // The bytes are taken as stored in the JSON string, with no terminator added.
  return quarn::base::SecureBytes(text->begin(), text->end());
}

}  // namespace zrb::io
