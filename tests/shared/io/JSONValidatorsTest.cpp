/*
 * Exercises the JSON validation helpers. Each reader takes a document name, an object and a key.
 * It returns the typed value, or it throws JSONParsingException with a message of the form kPrefix
 * plus a detail. The fixture checks both that message and that exactly one error line with the
 * same text was logged. Number readers are fed integer, fractional, negative, overflowing and
 * non-number members built by member(). The kind readers, port lists, rule objects, string lists
 * and pairs, one-of-two strings, public keys and the timeout check follow. A new LogCapture is
 * made for each test, so every test starts with no captured lines.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/logging/Logger.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/exception/JSONParsingException.h"
#include "shared/io/JSONValidators.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::io {
namespace {

using quarn::logging::Logger;

// The helpers get kName, and the expected prefix embeds the same name, so changing one without the
// other makes every failure check mismatch.
const std::string kName = "doc";
const std::string kPrefix = "error validating doc json: ";

class JSONValidatorsTest : public ::testing::Test {
 protected:
  // `check` must fail with kPrefix + `detail`, logged once at error level.
  void expectFailure(const std::function<void()>& check, const std::string& detail) {
    // If check returns normally, the test records "accepted". An exception of any other type is
    // not caught here and reaches gtest as a test error.
    try {
      check();
      ADD_FAILURE() << "accepted";
    } catch (const exception::JSONParsingException& e) {
      EXPECT_EQ(e.what(), kPrefix + detail);
      // loggedOnce takes and clears the captured lines, so each later expectFailure in the same
      // test sees only its own line. A second line, or a line at another level, fails this check.
      EXPECT_TRUE(log.loggedOnce(Logger::kError, kPrefix + detail));
    }
  }

  // Wraps a JSON literal as the value of key "m"; for example, member("7.0") parses {"m": 7.0}. A
  // literal that is not valid JSON throws from parse before any helper runs.
  static boost::json::object member(const std::string& json) {
    return boost::json::parse("{\"m\": " + json + "}").as_object();
  }

  zrb::testing::LogCapture log;
};

TEST_F(JSONValidatorsTest, ReportingFunctions) {
  expectFailure([] { throwInvalidOrMissing(kName, "key"); }, "entry 'key' is invalid or missing");
  expectFailure([] { throwBothMissing(kName, "url", "path"); },
                "entries 'url' or 'path' are missing");
  expectFailure([] { throwValidationError(kName, "free text"); }, "free text");
}

TEST_F(JSONValidatorsTest, UInt64) {
  struct Case {
    std::string json;
    bool accepted;
    std::uint64_t value;
  };
  // Doubles are accepted when they hold a whole value inside the range. For example, "-0.0" gives
  // 0, and "1e19" equals 10^19, which is below 2^64. "18446744073709551616.0" is exactly 2^64 and
  // is refused, as are fractions, negatives, strings, booleans and null.
  const std::vector<Case> cases = {
      {"0", true, 0},
      {"18446744073709551615", true, 18446744073709551615u},
      {"7.0", true, 7},
      {"-0.0", true, 0},
      {"1e19", true, 10000000000000000000u},
      {"-0.5", false, 0},
      {"7.5", false, 0},
      {"-1", false, 0},
      {"18446744073709551616.0", false, 0},
      {"1e30", false, 0},
      {"\"1\"", false, 0},
      {"true", false, 0},
      {"null", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const boost::json::object object = member(c.json);
    if (c.accepted) {
      EXPECT_EQ(getUInt64(kName, object, "m"), c.value);
    } else {
      expectFailure([&] { getUInt64(kName, object, "m"); }, "entry 'm' is invalid or missing");
    }
  }
  // An absent key yields the same detail as a value of the wrong kind.
  expectFailure([] { getUInt64(kName, boost::json::object{}, "version"); },
                "entry 'version' is invalid or missing");
}

TEST_F(JSONValidatorsTest, Int64) {
  struct Case {
    std::string json;
    bool accepted;
    std::int64_t value;
  };
  // "-9223372036854775808.0" is exactly -2^63, so it is accepted as INT64_MIN. 2^63, written
  // either as an integer or as a double, is one past INT64_MAX and is refused.
  const std::vector<Case> cases = {
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808.0", true, INT64_MIN},
      {"-3.0", true, -3},
      {"9223372036854775808", false, 0},
      {"9223372036854775808.0", false, 0},
      {"1.5", false, 0},
      {"\"5\"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const boost::json::object object = member(c.json);
    if (c.accepted) {
      EXPECT_EQ(getInt64(kName, object, "m"), c.value);
    } else {
      expectFailure([&] { getInt64(kName, object, "m"); }, "entry 'm' is invalid or missing");
    }
  }
}

TEST_F(JSONValidatorsTest, UInt64InRange) {
  // The range detail names both bounds as they were passed in.
  const std::string range = "entry 'm' is out of range, should be from 1 to 4294967295";
  EXPECT_EQ(getUInt64InRange(kName, member("1"), "m", 1, 4294967295u), 1u);
  EXPECT_EQ(getUInt64InRange(kName, member("4294967295"), "m", 1, 4294967295u), 4294967295u);
  expectFailure([] { getUInt64InRange(kName, member("0"), "m", 1, 4294967295u); }, range);
  expectFailure([] { getUInt64InRange(kName, member("4294967296"), "m", 1, 4294967295u); }, range);
  // -1 already fails the unsigned read, so the detail is "invalid or missing" and not the range
  // message.
  expectFailure([] { getUInt64InRange(kName, member("-1"), "m", 1, 4294967295u); },
                "entry 'm' is invalid or missing");
  EXPECT_EQ(getUInt32(kName, member("0"), "m"), 0u);
  // getUInt32 reports its range failures with the bounds 0 to 4294967295.
  expectFailure([] { getUInt32(kName, member("4294967296"), "m"); },
                "entry 'm' is out of range, should be from 0 to 4294967295");
}

TEST_F(JSONValidatorsTest, KindReaders) {
  const boost::json::object object =
      boost::json::parse(R"({"s": "text", "b": false, "a": [1], "o": {"k": 1}, "n": 1, "z": null})")
          .as_object();
  EXPECT_EQ(getString(kName, object, "s"), "text");
  EXPECT_FALSE(getBool(kName, object, "b"));
  EXPECT_EQ(getArray(kName, object, "a").size(), 1u);
  EXPECT_EQ(getObject(kName, object, "o").size(), 1u);
  // Equal addresses show that getString returns a reference into the object, not a new string.
  EXPECT_EQ(&getString(kName, object, "s"), &object.at("s").get_string());

  using Reader = std::function<void(const std::string& key)>;
  // Each reader is paired with the keys it must refuse. These are members of other kinds plus "x",
  // which is absent; every refusal names the key it was given.
  const std::vector<std::pair<Reader, std::vector<std::string>>> refusals = {
      {[&](const std::string& k) { getString(kName, object, k); }, {"b", "a", "o", "n", "z", "x"}},
      {[&](const std::string& k) { getBool(kName, object, k); }, {"s", "a", "n", "z", "x"}},
      {[&](const std::string& k) { getArray(kName, object, k); }, {"s", "o", "z", "x"}},
      {[&](const std::string& k) { getObject(kName, object, k); }, {"s", "a", "z", "x"}},
  };
  for (const auto& refusal : refusals) {
    for (const std::string& key : refusal.second) {
      SCOPED_TRACE(key);
      expectFailure([&] { refusal.first(key); }, "entry '" + key + "' is invalid or missing");
    }
  }
  // Numbers are no booleans.
  expectFailure([] { getBool(kName, member("1"), "m"); }, "entry 'm' is invalid or missing");
}

TEST_F(JSONValidatorsTest, Ports) {
  // Integers from 0 to 65535 and whole doubles such as 80.0 pass, and so does an empty list.
  checkPorts(kName, boost::json::parse("[0, 65535, 80.0]").as_array());
  checkPorts(kName, boost::json::array{});
  // Every refused element, whether too large, negative, fractional, a string, null, a nested array
  // or a huge double, gives the same "wrong port value" detail, without naming an index.
  for (const std::string ports :
       {"[65536]", "[-1]", "[8.5]", "[\"80\"]", "[null]", "[80, []]", "[1e300]"}) {
    SCOPED_TRACE(ports);
    const boost::json::array array = boost::json::parse(ports).as_array();
    expectFailure([&] { checkPorts(kName, array); }, "wrong port value");
  }
}

TEST_F(JSONValidatorsTest, Rules) {
  // Each member of rules must be an object with a string host entry and an array port entry whose
  // elements pass the port check.
  checkRules(kName,
             boost::json::parse(R"({"web": {"host": "*.example.com", "port": [80, 443]},
                                    "any": {"host": "10.0.0.0/8", "port": []}})")
                 .as_object(),
             "host", "port");
  struct Case {
    std::string rules;
    std::string detail;
  };
  // The failures cover an empty rules object, a non-object member (even after a valid one), a
  // missing or non-string host, a missing or non-array port, and a bad port value, which uses the
  // port-check detail.
  const std::vector<Case> cases = {
      {"{}", "rules member is empty"},
      {R"({"a": []})", "rules member is not an object"},
      {R"({"a": {"host": "h", "port": [1]}, "b": 5})", "rules member is not an object"},
      {R"({"a": {"port": [1]}})", "entry 'host' is invalid or missing"},
      {R"({"a": {"host": 1, "port": [1]}})", "entry 'host' is invalid or missing"},
      {R"({"a": {"host": "h"}})", "entry 'port' is invalid or missing"},
      {R"({"a": {"host": "h", "port": 80}})", "entry 'port' is invalid or missing"},
      {R"({"a": {"host": "h", "port": [80.5]}})", "wrong port value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    const boost::json::object rules = boost::json::parse(c.rules).as_object();
    expectFailure([&] { checkRules(kName, rules, "host", "port"); }, c.detail);
  }
}

TEST_F(JSONValidatorsTest, StringLists) {
  checkArrayOfStrings(kName, boost::json::array{}, "names");
  checkArrayOfStrings(kName, boost::json::array{"a", "b"}, "names");
  expectFailure(
      [] {
        // A non-string element is reported under the list name, not under its index.
        checkArrayOfStrings(kName, boost::json::array{"a", 1}, "names");
      },
      "entry 'names' is invalid or missing");

  const auto pairs = [](const std::string& json) { return boost::json::parse(json).as_array(); };
  checkArrayOfStringPairs(kName, pairs(R"([{"k": "a", "v": "b"}])"), "list", "k", "v");
  // An element that is not an object is reported under the list name. A missing or non-string
  // field inside an element is reported under that field's key, as in the next two checks.
  expectFailure([&] { checkArrayOfStringPairs(kName, pairs(R"(["x"])"), "list", "k", "v"); },
                "entry 'list' is invalid or missing");
  expectFailure([&] { checkArrayOfStringPairs(kName, pairs(R"([{"v": "b"}])"), "list", "k", "v"); },
                "entry 'k' is invalid or missing");
  expectFailure(
      [&] { checkArrayOfStringPairs(kName, pairs(R"([{"k": "a", "v": 2}])"), "list", "k", "v"); },
      "entry 'v' is invalid or missing");

  // checkStringPair accepts an object whose two named entries are both strings.
  checkStringPair(kName, boost::json::object{{"k", "a"}, {"v", "b"}}, "k", "v");
  expectFailure(
      [] {
        checkStringPair(kName, boost::json::object{{"v", 1}}, "k", "v");
      },
      "entry 'k' is invalid or missing");
}

TEST_F(JSONValidatorsTest, OneOfTwoStrings) {
  // Only when both keys are absent does the detail name both of them.
  expectFailure([] { getOneOfTwoStrings(kName, boost::json::object{}, "url", "path"); },
                "entries 'url' or 'path' are missing");
  EXPECT_EQ(getOneOfTwoStrings(kName, boost::json::object{{"path", "p"}}, "url", "path"), "p");
  // When both strings are present, the first key's value ("u") is returned.
  EXPECT_EQ(
      getOneOfTwoStrings(kName, boost::json::object{{"url", "u"}, {"path", "p"}}, "url", "path"),
      "u");
  expectFailure(
      [] {
        // The second entry is still validated when the first is a valid string, so a non-string
        // "path" fails even though "url" could be returned.
        getOneOfTwoStrings(kName, boost::json::object{{"url", "u"}, {"path", 1}}, "url", "path");
      },
      "entry 'path' is invalid or missing");
  expectFailure(
      [] {
        getOneOfTwoStrings(kName, boost::json::object{{"url", 1}}, "url", "path");
      },
      "entry 'url' is invalid or missing");
}

TEST_F(JSONValidatorsTest, PublicKeys) {
  const auto key = quarn::core::KeyFactory::generateKeyPair(4)->getPublicKey();
  // A key in QuarnUtil's own encoding parses without logging anything.
  parsePublicKey(kName, boost::json::string(QuarnUtil::encodePublicKey(key)));
  EXPECT_TRUE(log.take().empty());

  for (const std::string text : {"not base64 !", "AAAA", ""}) {
    SCOPED_TRACE(text);
    const boost::json::value value = boost::json::string(text);
    try {
      parsePublicKey(kName, value);
      ADD_FAILURE() << "accepted";
    } catch (const exception::JSONParsingException& e) {
      // The message holds the serialized JSON value, then ", exception: ", then the cause. The
      // cause text comes from the key library, so only the prefix and a non-empty remainder are
      // checked.
      const std::string expected =
          kPrefix + "cannot parse public key: " + boost::json::serialize(value) + ", exception: ";
      EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
      EXPECT_GT(std::string(e.what()).size(), expected.size()) << "the cause is named";
      EXPECT_TRUE(log.loggedOnce(Logger::kError, e.what()));
    }
  }
  // The text is quoted and escaped as the library writes strings.
  try {
    parsePublicKey(kName, boost::json::string("a\"b"));
    ADD_FAILURE() << "accepted";
  } catch (const exception::JSONParsingException& e) {
    // The escaped quote inside the serialized value shows the text is written by
    // boost::json::serialize.
    EXPECT_NE(std::string(e.what()).find("cannot parse public key: \"a\\\"b\", exception: "),
              std::string::npos);
  }
}

TEST_F(JSONValidatorsTest, PositiveTimeout) {
  // requirePositiveTimeout takes the result of a comparison, not the timeout itself. A false value
  // throws IllegalArgumentException, not JSONParsingException, and logs nothing.
  requirePositiveTimeout(true);
  try {
    requirePositiveTimeout(false);
    ADD_FAILURE() << "accepted";
  } catch (const exception::IllegalArgumentException& e) {
    EXPECT_STREQ(e.what(), "timeout should be greater than 0");
  }
  EXPECT_TRUE(log.take().empty());
}

}  // namespace
}  // namespace zrb::io
