#pragma once
// Conversions of string lists between Boost.JSON arrays and the programs' containers. Stateless;
// any thread. Nothing here logs: a wrong element kind raises the JSON library's own error
// (boost::system::system_error), which the caller reports.

#include <boost/json/fwd.hpp>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/base/SafeByteAllocator.h"

namespace zrb::io {

class JSONUtil {
 public:
  // Appends the strings, in vector order, after what the array already holds.
  static void setArrayOfStrings(boost::json::array& array, const std::vector<std::string>& values);
  static std::vector<std::string> getArrayOfStrings(const boost::json::array& array);
  // Appends one object {key1: map key, key2: map value} per entry, in key order.
  static void setArrayOfStringPairs(boost::json::array& array,
                                    const std::map<std::string, std::string>& values,
                                    std::string_view key1, std::string_view key2);
  // A later element with the same key1 text replaces the earlier value.
  static std::map<std::string, std::string> getArrayOfStringPairs(const boost::json::array& array,
                                                                  std::string_view key1,
                                                                  std::string_view key2);
  // The content of a JSON string; the caller has made sure that the value is one.
  static std::string toString(const boost::json::value& value);
  // The content of a JSON string as bytes in a wiping buffer, for secrets kept in documents.
  static quarn::base::SecureBytes toBytes(const boost::json::value& value);
};

}  // namespace zrb::io
