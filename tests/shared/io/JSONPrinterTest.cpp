/*
 * Tests printPrettyJSON by comparing its output for given values with exact expected text. The
 * cases fix the layout: one member or element per line, four spaces per level, " : " between key
 * and value, an empty container as its brackets around a blank line, and a newline after a
 * top-level value. Strings and keys are compared with the library's own serialization, and numbers
 * with what the output stream itself prints.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "shared/io/JSONPrinter.h"

namespace zrb::io {
namespace {

// Starts from an empty indent, the top-level case, and checks the indent comes back empty, since
// the printer takes it by non-const reference and must restore it.
std::string print(const boost::json::value& value) {
  std::ostringstream os;
  std::string indent;
  printPrettyJSON(os, value, indent);
  EXPECT_EQ(indent, "");
  return os.str();
}

struct Case {
  std::string label;
  boost::json::value value;
  std::string expected;
};

TEST(JSONPrinterTest, KnownLayouts) {
  const std::vector<Case> cases = {
      {"error document",
       boost::json::object{
           {"error", boost::json::object{{"code", 0u}, {"message", "unknown error"}}}},
       "{\n"
       "    \"error\" : {\n"
       "        \"code\" : 0,\n"
       "        \"message\" : \"unknown error\"\n"
       "    }\n"
       "}\n"},
      {"empty object", boost::json::object{}, "{\n\n}\n"},
      {"empty array", boost::json::array{}, "[\n\n]\n"},
      {"empty array as member", boost::json::object{{"a", boost::json::array{}}},
       "{\n    \"a\" : [\n\n    ]\n}\n"},
      {"empty object in array", boost::json::array{boost::json::object{}},
       "[\n    {\n\n    }\n]\n"},
      {"scalars in array", boost::json::array{nullptr, true, false, "x"},
       "[\n    null,\n    true,\n    false,\n    \"x\"\n]\n"},
      {"top-level number", 5, "5\n"},
      {"top-level string", "t", "\"t\"\n"},
      {"top-level null", nullptr, "null\n"},
      {"nested four levels",
       boost::json::object{
           {"a",
            boost::json::object{{"b", boost::json::object{{"c", boost::json::object{{"d", 1}}}}}}}},
       "{\n"
       "    \"a\" : {\n"
       "        \"b\" : {\n"
       "            \"c\" : {\n"
       "                \"d\" : 1\n"
       "            }\n"
       "        }\n"
       "    }\n"
       "}\n"},
      {"members keep insertion order", boost::json::object{{"z", 1}, {"a", 2}, {"m", 3}},
       "{\n    \"z\" : 1,\n    \"a\" : 2,\n    \"m\" : 3\n}\n"},
      {"arrays in arrays", boost::json::array{boost::json::array{1, 2}, boost::json::array{}},
       "[\n    [\n        1,\n        2\n    ],\n    [\n\n    ]\n]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(print(c.value), c.expected);
  }
}

TEST(JSONPrinterTest, Numbers) {
  // Doubles follow the stream default of six significant digits. 123456.7 rounds to 123457, 1e8
  // would need more than six digits so becomes 1e+08, and 0.00001 has an exponent below -4 so
  // becomes 1e-05, while 0.0001 stays fixed. Integers print every digit.
  const std::vector<Case> cases = {
      {"largest unsigned", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615\n"},
      {"smallest signed", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808\n"},
      {"zero unsigned", std::uint64_t{0}, "0\n"},
      {"negative", -42, "-42\n"},
      {"0.1", 0.1, "0.1\n"},
      {"0.5", 0.5, "0.5\n"},
      {"1e21", 1e21, "1e+21\n"},
      {"3.0", 3.0, "3\n"},
      {"1e8", 100000000.0, "1e+08\n"},
      {"six digits", 123456.7, "123457\n"},
      {"small", 0.0001, "0.0001\n"},
      {"smaller", 0.00001, "1e-05\n"},
      {"negative double", -2.5, "-2.5\n"},
      {"negative zero", -0.0, "-0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(print(c.value), c.expected);
  }
}

// The stream's own default output is the reference for every number kind.
TEST(JSONPrinterTest, NumbersMatchStreamDefaultOutput) {
  // Values near rounding edges, such as 999999.5 and 9999995.0, and extreme exponents are checked
  // against the stream instead of written out by hand.
  const std::vector<double> doubles = {1.0 / 3, 2.0 / 3 * 1e-7, 6.02214076e23, 1e-300,
                                       1e300,   999999.5,       9999995.0,     0.000123456789};
  for (double d : doubles) {
    std::ostringstream reference;
    reference << d << '\n';
    EXPECT_EQ(print(d), reference.str());
  }
}

TEST(JSONPrinterTest, StringsAndKeysEscapedAsTheLibraryDoes) {
  // Covers quote and backslash, control characters including an embedded nul (hence the explicit
  // length 17), DEL, multibyte UTF-8 and the empty string.
  const std::vector<std::string> texts = {
      "quote \" backslash \\ slash /",
      "line\nfeed\ttab\rreturn\bback\fform",
      std::string("nul \0 and \x01 and \x1f", 17),
      "del \x7f",
      "non-ASCII \xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80",
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::string quoted = boost::json::serialize(boost::json::string(text));
    EXPECT_EQ(print(boost::json::string(text)), quoted + "\n");
    EXPECT_EQ(print(boost::json::object{{text, 1}}), "{\n    " + quoted + " : 1\n}\n");
  }
  EXPECT_EQ(print("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u0001\"\n");
}

// Strings longer than the printer's internal block still come out whole.
TEST(JSONPrinterTest, LongStringsAndManyMembers) {
  const std::string longText(100000, 'x');
  boost::json::object object;
  for (int i = 0; i < 2000; ++i) {
    // Values are 0 to 299 characters plus a quote, so the escape falls at many offsets; "long" is
    // 100000 characters.
    object[std::to_string(i)] = longText.substr(0, i % 300) + "\"";
  }
  object["long"] = longText;
  std::string expected = "{\n";
  bool first = true;
  // The expected text is built in the object's own iteration order with the same member layout.
  for (const auto& member : object) {
    if (!first) expected += ",\n";
    first = false;
    expected += "    " + boost::json::serialize(boost::json::string(member.key())) + " : " +
                boost::json::serialize(member.value());
  }
  expected += "\n}\n";
  EXPECT_EQ(print(object), expected);
}

TEST(JSONPrinterTest, NonEmptyIndentMarksNestedValueAndIsRestored) {
  std::ostringstream os;
  std::string indent = "  ";
  printPrettyJSON(os, boost::json::array{1}, indent);
  // With indent "  " the element sits at the indent plus four spaces (six) and the closing bracket
  // at two, with no trailing newline, unlike the top-level case.
  EXPECT_EQ(os.str(), "[\n      1\n  ]");
  EXPECT_EQ(indent, "  ");
}

TEST(JSONPrinterTest, AppendsToWhatTheStreamHolds) {
  std::ostringstream os;
  os << "prefix:";
  std::string indent;
  printPrettyJSON(os, boost::json::object{{"a", 1}}, indent);
  EXPECT_EQ(os.str(), "prefix:{\n    \"a\" : 1\n}\n");
}

// A stream that is not in its default number state still decides the numbers' text.
TEST(JSONPrinterTest, StreamStateDecidesNumbers) {
  std::ostringstream os;
  os.precision(3);
  std::string indent;
  printPrettyJSON(os, boost::json::array{3.14159, 7}, indent);
  // Precision 3 makes 3.14159 print as 3.14, while the integer 7 is unaffected.
  EXPECT_EQ(os.str(), "[\n    3.14,\n    7\n]\n");
}

}  // namespace
}  // namespace zrb::io
