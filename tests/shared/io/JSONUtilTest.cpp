/*
 * Tests JSONUtil's helpers that convert between JSON arrays or strings and standard containers.
 * The writers append to whatever the array already holds, and the pair writer takes a map, so
 * output comes in key order. The readers raise the JSON library's own error on a wrong element
 * kind and std::out_of_range on a missing member.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "shared/io/JSONUtil.h"

namespace zrb::io {
namespace {

TEST(JSONUtilTest, StringListsRoundTripAfterExistingElements) {
  boost::json::array array{"existing"};
  // Duplicates and the empty string are kept as given, after the existing element.
  JSONUtil::setArrayOfStrings(array, {"b", "a", "", "b"});
  EXPECT_EQ(array, (boost::json::array{"existing", "b", "a", "", "b"}));
  EXPECT_EQ(JSONUtil::getArrayOfStrings(array),
            (std::vector<std::string>{"existing", "b", "a", "", "b"}));
  EXPECT_TRUE(JSONUtil::getArrayOfStrings(boost::json::array{}).empty());
  EXPECT_THROW(JSONUtil::getArrayOfStrings(boost::json::array{"a", 1}),
               boost::system::system_error);
}

TEST(JSONUtilTest, StringPairsInKeyOrderAndLaterWins) {
  boost::json::array array;
  // std::map sorts its keys, so "a" comes out before "z" even though "z" was listed first; within
  // each object the name member precedes the value member.
  JSONUtil::setArrayOfStringPairs(array, {{"z", "1"}, {"a", "2"}}, "name", "value");
  EXPECT_EQ(array, boost::json::parse(R"([{"name": "a", "value": "2"},
                                          {"name": "z", "value": "1"}])"));
  EXPECT_EQ(boost::json::serialize(array),
            R"([{"name":"a","value":"2"},{"name":"z","value":"1"}])");

  const boost::json::array repeated =
      boost::json::parse(
          R"([{"k": "x", "v": "first"}, {"k": "y", "v": "other"}, {"k": "x", "v": "second"}])")
          .as_array();
  // The repeated key x keeps its later value, "second".
  EXPECT_EQ(JSONUtil::getArrayOfStringPairs(repeated, "k", "v"),
            (std::map<std::string, std::string>{{"x", "second"}, {"y", "other"}}));
}

TEST(JSONUtilTest, StringPairsRaiseLibraryErrors) {
  const auto read = [](const std::string& json) {
    return JSONUtil::getArrayOfStringPairs(boost::json::parse(json).as_array(), "k", "v");
  };
  EXPECT_THROW(read(R"(["x"])"), boost::system::system_error);
  EXPECT_THROW(read(R"([{"k": "x", "v": 1}])"), boost::system::system_error);
  // A missing value member raises std::out_of_range rather than the library's system_error.
  EXPECT_THROW(read(R"([{"k": "x"}])"), std::out_of_range);
}

TEST(JSONUtilTest, StringContent) {
  EXPECT_EQ(JSONUtil::toString(boost::json::string("a\"b")), "a\"b");
  // The embedded nul is kept, so all 3 bytes come back.
  const auto bytes = JSONUtil::toBytes(boost::json::string(std::string("p\0w", 3)));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("p\0w", 3));
  EXPECT_TRUE(JSONUtil::toBytes(boost::json::string()).empty());
  EXPECT_THROW(JSONUtil::toBytes(boost::json::value(5)), boost::system::system_error);
}

}  // namespace
}  // namespace zrb::io
