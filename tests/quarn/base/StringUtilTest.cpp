/*
 * Checks StringUtil against tables of inputs: split and join as inverses, ASCII-only case mapping,
 * prefix, suffix, contains and trim, and marker search in byte buffers. Each table entry runs
 * under SCOPED_TRACE so a failure names its input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/base/StringUtil.h"

namespace quarn::base {
namespace {

using Pieces = std::vector<std::string>;

TEST(StringUtilTest, SplitKeepsEmptyPieces) {
  struct Case {
    std::string text;
    std::string separator;
    Pieces pieces;
  };
  // Matches are found left to right without overlap, so "aaa" by "aa" gives "" and "a". An empty
  // separator leaves the text whole, and n separators always give n+1 pieces.
  const Case cases[] = {
      {"a:b:c", ":", {"a", "b", "c"}},
      {"a::b", ":", {"a", "", "b"}},
      {"", ":", {""}},
      {":", ":", {"", ""}},
      {":a:", ":", {"", "a", ""}},
      {"abc", ":", {"abc"}},
      {"abc", "", {"abc"}},
      {"a, b,c", ", ", {"a", "b,c"}},
      {"aaa", "aa", {"", "a"}},
      {"host\r\nport\r\n", "\r\n", {"host", "port", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.text + "' by '" + c.separator + "'");
    const Pieces pieces = StringUtil::split(c.text, c.separator);
    EXPECT_EQ(pieces, c.pieces);
    if (!c.separator.empty()) {
      EXPECT_EQ(StringUtil::join(pieces, c.separator), c.text);
    }
  }
}

TEST(StringUtilTest, JoinPutsSeparatorsOnlyBetweenPieces) {
  struct Case {
    Pieces pieces;
    std::string separator;
    std::string text;
  };
  // {} and {""} both join to "", so join alone cannot tell them apart, and split("") returns {""}.
  const Case cases[] = {
      {{}, ",", ""},
      {{""}, ",", ""},
      {{"a"}, ",", "a"},
      {{"", ""}, ",", ","},
      {{"a", "", "b"}, ", ", "a, , b"},
      {{"a", "b"}, "", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StringUtil::join(c.pieces, c.separator), c.text);
  }
}

TEST(StringUtilTest, CaseMappingIsAsciiOnly) {
  // UTF-8 "ä" and Latin-1 "ä" (0xe4) stay as they are whatever the locale says.
  const std::string text = "aZ09-_@[`{ \xc3\xa4\xe4\xff";
  EXPECT_EQ(StringUtil::toUpper(text), "AZ09-_@[`{ \xc3\xa4\xe4\xff");
  EXPECT_EQ(StringUtil::toLower(text), "az09-_@[`{ \xc3\xa4\xe4\xff");
  EXPECT_EQ(StringUtil::toUpper("Content-Type"), "CONTENT-TYPE");
  EXPECT_EQ(StringUtil::toLower("Content-Type"), "content-type");
  EXPECT_EQ(StringUtil::toUpper(""), "");
  // The length is given explicitly, so the NUL is part of the string, and mapping must cover all
  // three bytes rather than stop at the NUL.
  const std::string withNul("a\0b", 3);
  EXPECT_EQ(StringUtil::toUpper(withNul), std::string("A\0B", 3));
}

TEST(StringUtilTest, PrefixSuffixContainsAndTrim) {
  EXPECT_TRUE(StringUtil::startsWith("gateway.json", "gate"));
  EXPECT_TRUE(StringUtil::startsWith("x", ""));
  EXPECT_FALSE(StringUtil::startsWith("ga", "gate"));
  EXPECT_TRUE(StringUtil::endsWith("gateway.json", ".json"));
  EXPECT_FALSE(StringUtil::endsWith("json", ".json"));
  EXPECT_TRUE(StringUtil::contains("a-b-c", "-b-"));
  EXPECT_FALSE(StringUtil::contains("abc", "abcd"));

  struct Case {
    std::string text;
    std::string trimmed;
  };
  // trim removes all six ASCII whitespace characters from both ends and keeps inner spaces.
  const Case cases[] = {
      {"", ""}, {" \t\r\n\f\v", ""}, {"  a b  ", "a b"}, {"\ta\n", "a"}, {"a", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StringUtil::trim(c.text), c.trimmed);
  }
}

TEST(StringUtilTest, FindsMarkersInBytes) {
  const std::string pem = "junk\n-----BEGIN PUBLIC KEY-----\nAAAA";
  const SecureBytes bytes(pem.begin(), pem.end());
  EXPECT_TRUE(StringUtil::hasMarker(bytes, "-----BEGIN PUBLIC KEY-----"));
  EXPECT_FALSE(StringUtil::hasMarker(bytes, "-----BEGIN CERTIFICATE-----"));
  // The search runs over raw bytes, so a NUL and bytes above 0x7f before the marker do not stop
  // it.
  const SecureBytes binary = {0x00, 0x30, 0x82, 'P', 'K'};
  EXPECT_TRUE(StringUtil::hasMarker(binary, "PK"));
}

}  // namespace
}  // namespace quarn::base
