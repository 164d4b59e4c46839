/*
 * Tests the JSON document classes through three small subclasses: a versioned document with a
 * required string member and a load counter, a response with an extra member, and a versioned
 * document that accepts comments. Each test builds a fresh document and feeds it text, a parsed
 * value or a file. It then checks either what reads back or the exact error message, which in
 * every case here starts with "error validating <main object name> json: ". Several tests also
 * check that a refused read leaves the document unchanged and does not run onLoaded. A successful
 * read replaces the whole main object and runs onLoaded once.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DocumentTestSupport.h"
#include "quarn/exception/Exceptions.h"
#include "shared/exception/JSONParsingException.h"
#include "shared/exception/UnsupportedVersionException.h"
#include "shared/io/JSONErrorObject.h"
#include "shared/io/JSONObjectBase.h"
#include "shared/io/JSONResponseObject.h"
#include "shared/io/JSONValidators.h"
#include "shared/io/JSONVersionableObject.h"

namespace zrb::io {
namespace {

// A versioned document of maximum version 3 with one member of its own, and a counter that
// shows whether onLoaded ran.
class TestDocument : public JSONVersionableObject {
 public:
  // Sets the subclass's own default item once the base constructor has built the main object, so a
  // fresh document holds version 3 and item "default".
  TestDocument() : JSONVersionableObject("testDocument", 3) { mainObject()["item"] = "default"; }
  // Runs the base checks and then getString, which rejects an item that is missing or not a
  // string, as the last two ShapeErrors cases show.
  void validate(const boost::json::object& main) const override {
    JSONVersionableObject::validate(main);
    getString(getMainObjectName(), main, "item");
  }
  // Counts successful loads, so tests can prove onLoaded ran once after a good read and not at all
  // after a refused one.
  void onLoaded() override { ++loads; }
  int loads = 0;
};

// Response of maximum version 2 with one member of its own; its default text shows version,
// success and message placed before the subclass's extra.
class TestResponse : public JSONResponseObject {
 public:
  TestResponse() : JSONResponseObject("testResponse", 2) { mainObject()["extra"] = 1; }
  void onLoaded() override {}
};

class CommentedDocument : public JSONVersionableObject {
 public:
  CommentedDocument() : JSONVersionableObject("commented", 1) {}
  // Turns on comment parsing; CommentsOnlyWhereAllowed contrasts this with the error document,
  // where the same kind of comment is a syntax error.
  bool allowComments() const override { return true; }
  void onLoaded() override {}
};

using JSONObjectBaseTest = zrb::testing::DocumentTest;

TEST_F(JSONObjectBaseTest, FreshDocumentsPrintTheirDefaults) {
  // The error document has no version member, only code and message, printed with four-space
  // indents and " : " between key and value.
  EXPECT_EQ(JSONErrorObject().toText(),
            "{\n"
            "    \"error\" : {\n"
            "        \"code\" : 0,\n"
            "        \"message\" : \"unknown error\"\n"
            "    }\n"
            "}\n");
  EXPECT_EQ(TestResponse().toText(),
            "{\n"
            "    \"testResponse\" : {\n"
            "        \"version\" : 2,\n"
            "        \"success\" : true,\n"
            "        \"message\" : \"OK\",\n"
            "        \"extra\" : 1\n"
            "    }\n"
            "}\n");
  const TestDocument document;
  EXPECT_EQ(document.getMainObjectName(), "testDocument");
  EXPECT_EQ(document.getVersion(), 3u);
  // The version stored by the constructor is an unsigned 64-bit number, not a signed one.
  EXPECT_TRUE(document.mainObject().at("version").is_uint64());
}

TEST_F(JSONObjectBaseTest, ShapeErrors) {
  const std::string prefix = "error validating testDocument json: ";
  struct Case {
    std::string text;
    std::string detail;
  };
  // Cases cover a top level that is not an object, a top-level object with zero members or more
  // than one, a single member under the wrong name (the match is case sensitive), a main value
  // that is not an object, and a missing or mistyped required entry.
  const std::vector<Case> cases = {
      {"[]", "document is not an object"},
      {"5", "document is not an object"},
      {"\"testDocument\"", "document is not an object"},
      {"{}", "document does not contain main object"},
      {R"({"testDocument": {"version": 1, "item": "x"}, "other": {}})",
       "document does not contain main object"},
      {R"({"other": {"version": 1, "item": "x"}})", "wrong main object name"},
      {R"({"TestDocument": {"version": 1, "item": "x"}})", "wrong main object name"},
      {R"({"testDocument": 5})", "main object has a wrong type"},
      {R"({"testDocument": []})", "main object has a wrong type"},
      {R"({"testDocument": {"item": "x"}})", "entry 'version' is invalid or missing"},
      {R"({"testDocument": {"version": 1}})", "entry 'item' is invalid or missing"},
      {R"({"testDocument": {"version": 1, "item": 5}})", "entry 'item' is invalid or missing"},
  };
  for (const Case& c : cases) {
    TestDocument document;
    expectParsingFailure(document, c.text, prefix + c.detail);
    // Validation fails before onLoaded, so the counter stays at zero.
    EXPECT_EQ(document.loads, 0);
  }
}

TEST_F(JSONObjectBaseTest, MalformedTextGivesTheParserMessage) {
  const std::string prefix = "error validating testDocument json: ";
  // 33 nested arrays exceed the depth limit of 32 shown by DepthOf32IsAccepted; deepInside also
  // reaches 33, because its 31 arrays sit under the main object at depth 2.
  const std::string deep = std::string(33, '[') + std::string(33, ']');
  const std::string deepInside = R"({"testDocument": {"version": 1, "item": "x", "d": )" +
                                 std::string(31, '[') + std::string(31, ']') + "}}";
  struct Case {
    std::string text;
    std::string detail;
  };
  // Each case names the parser's own message: text cut short, trailing data, an unquoted key, a
  // trailing comma, a comment where none is allowed, a NaN literal and a bad byte inside a string.
  const std::vector<Case> cases = {
      {"", "incomplete JSON"},
      {R"({"testDocument": {"version": 1, "item": "x"})", "incomplete JSON"},
      {R"({"testDocument": {"version": 1, "item": "x"}} x)", "extra data"},
      {R"({testDocument: {}})", "syntax error"},
      {R"({"testDocument": {"version": 1, "item": "x",}})", "syntax error"},
      {R"({"testDocument": /* c */ {"version": 1, "item": "x"}})", "syntax error"},
      {R"({"testDocument": {"version": NaN, "item": "x"}})", "syntax error"},
      {R"({"testDocument": {"version": 1, "item": "\xff"}})", "syntax error"},
      {deep, "too deep"},
      {deepInside, "too deep"},
  };
  for (const Case& c : cases) {
    TestDocument document;
    // Gives the document a non-default item before each refused read.
    document.mainObject()["item"] = "before";
    expectParsingFailure(document, c.text, prefix + c.detail);
  }
}

TEST_F(JSONObjectBaseTest, DepthOf32IsAccepted) {
  // The main object is at depth 2, so 30 more levels reach exactly 32.
  const std::string text = R"({"testDocument": {"version": 1, "item": "x", "d": )" +
                           std::string(30, '[') + std::string(30, ']') + "}}";
  TestDocument document;
  // The read succeeds, so onLoaded ran exactly once.
  document.fromText(text);
  EXPECT_EQ(document.loads, 1);
}

TEST_F(JSONObjectBaseTest, VersionRange) {
  struct Case {
    std::string version;
    bool accepted;
    std::uint64_t expected;  // the version read back, or the one the exception carries
  };
  // Versions 1 to 3 pass because the maximum is 3, and 2.0 is read back as 2 because it is a whole
  // number. 0 and anything above 3, up to the largest uint64, raise UnsupportedVersionException
  // carrying the number that was read.
  const std::vector<Case> cases = {
      {"1", true, 1},
      {"2", true, 2},
      {"3", true, 3},
      {"2.0", true, 2},
      {"0", false, 0},
      {"4", false, 4},
      {"18446744073709551615", false, 18446744073709551615u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TestDocument document;
    const std::string text =
        R"({"testDocument": {"version": )" + c.version + R"(, "item": "read"}})";
    if (c.accepted) {
      document.fromText(text);
      EXPECT_EQ(document.getVersion(), c.expected);
      EXPECT_EQ(document.loads, 1);
      EXPECT_EQ(document.mainObject().at("item").as_string(), "read");
      continue;
    }
    // The printed text before the attempt is kept to prove that a refused version changes nothing.
    const std::string before = document.toText();
    try {
      document.fromText(text);
      ADD_FAILURE() << "accepted";
    } catch (const exception::UnsupportedVersionException& e) {
      EXPECT_EQ(e.getVersion(), c.expected);
      EXPECT_EQ(e.getMessage(), "error validating testDocument json: unsupported version " +
                                    std::to_string(c.expected));
    }
    EXPECT_TRUE(log.take().empty()) << "a version failure is not logged";
    EXPECT_EQ(document.toText(), before);
  }
}

TEST_F(JSONObjectBaseTest, VersionOfWrongKindIsInvalidOrMissing) {
  // None of these is a whole non-negative number that fits in 64 bits (1e30 is beyond uint64), so
  // each fails the entry check rather than the version range check.
  for (const std::string version : {"-1", "2.5", "\"2\"", "null", "true", "1e30", "[1]"}) {
    TestDocument document;
    expectParsingFailure(
        document, R"({"testDocument": {"version": )" + version + R"(, "item": "x"}})",
        "error validating testDocument json: entry 'version' is invalid or missing");
  }
}

// setVersion checks the range before storing, so after 0 and 4 are refused the earlier value 2 is
// still there.
TEST_F(JSONObjectBaseTest, SetVersionChecksFirst) {
  TestDocument document;
  document.setVersion(2);
  EXPECT_EQ(document.getVersion(), 2u);
  for (const std::uint64_t refused : {std::uint64_t{0}, std::uint64_t{4}}) {
    EXPECT_THROW(document.setVersion(refused), exception::UnsupportedVersionException);
    EXPECT_EQ(document.getVersion(), 2u);
  }
}

// getVersion does not validate. The library's conversion throws system_error for a fractional,
// negative or string value, while 7.0 converts exactly to 7 even though 7 is above the maximum of
// 3.
TEST_F(JSONObjectBaseTest, GetVersionRaisesLibraryErrorForInexactNumbers) {
  TestDocument document;
  document.mainObject()["version"] = 2.5;
  EXPECT_THROW(document.getVersion(), boost::system::system_error);
  document.mainObject()["version"] = -1;
  EXPECT_THROW(document.getVersion(), boost::system::system_error);
  document.mainObject()["version"] = "1";
  EXPECT_THROW(document.getVersion(), boost::system::system_error);
  document.mainObject()["version"] = 7.0;
  EXPECT_EQ(document.getVersion(), 7u);
}

TEST_F(JSONObjectBaseTest, RoundTripThroughText) {
  TestDocument written;
  written.setVersion(2);
  // Non-ASCII bytes, a quote and a newline exercise escaping in both directions.
  written.mainObject()["item"] = "caf\xc3\xa9 \"quoted\"\n";
  written.mainObject()["list"] = boost::json::array{1, -2, 2.5, nullptr, true};
  // The nested keys are out of alphabetical order, z before a, so any sorting during printing or
  // parsing would make the texts differ.
  written.mainObject()["nested"] = boost::json::object{{"z", boost::json::object{}}, {"a", 1}};
  TestDocument read;
  read.fromText(written.toText());
  EXPECT_EQ(read.toText(), written.toText());
  EXPECT_EQ(read.getDocument(), written.getDocument());
  EXPECT_EQ(read.loads, 1);
  // Extra members are kept, in their order.
  EXPECT_EQ(read.mainObject().begin()->key(), "version");
  EXPECT_EQ((read.mainObject().end() - 1)->key(), "nested");
}

TEST_F(JSONObjectBaseTest, FromJSONChecksAndCopies) {
  boost::json::value value = boost::json::parse(R"({"testDocument": {"version": 1, "item": "a"}})");
  TestDocument document;
  document.fromJSON(value);
  // fromJSON keeps its own copy, so changing the source value afterwards leaves the document's
  // item as "a".
  value.as_object()["testDocument"].as_object()["item"] = "changed";
  EXPECT_EQ(document.mainObject().at("item").as_string(), "a");

  // A value that is not an object throws JSONParsingException and leaves the previous content in
  // place.
  EXPECT_THROW(document.fromJSON(boost::json::array{}), exception::JSONParsingException);
  EXPECT_EQ(document.mainObject().at("item").as_string(), "a");
}

TEST_F(JSONObjectBaseTest, SuccessfulReadReplacesEverything) {
  TestDocument document;
  document.mainObject()["leftover"] = 1;
  // The read text lists item before version; the replaced main object keeps that order and no
  // longer has the local leftover member.
  document.fromText(R"({"testDocument": {"item": "b", "version": 1}})");
  EXPECT_FALSE(document.mainObject().contains("leftover"));
  EXPECT_EQ(document.mainObject().begin()->key(), "item");
}

TEST_F(JSONObjectBaseTest, CommentsOnlyWhereAllowed) {
  // Both a line comment before the document and a block comment inside it are accepted by the
  // commented document.
  const std::string text = "// head\n{\"commented\": /* here */ {\"version\": 1}}";
  CommentedDocument commented;
  commented.fromText(text);
  EXPECT_EQ(commented.getVersion(), 1u);
  JSONErrorObject error;
  expectParsingFailure(error, "// c\n{\"error\": {\"code\": 1, \"message\": \"m\"}}",
                       "error validating error json: syntax error");
}

TEST_F(JSONObjectBaseTest, GetOrCreateMembers) {
  TestDocument document;
  boost::json::value& object = document.getOrCreateObjectMember("obj");
  ASSERT_TRUE(object.is_object());
  object.as_object()["k"] = 1;
  // A second call returns the same member stored in the main object, not a new empty one.
  EXPECT_EQ(&document.getOrCreateObjectMember("obj"), document.mainObject().if_contains("obj"));
  EXPECT_EQ(document.mainObject().at("obj").as_object().at("k"), 1);
  boost::json::value& array = document.getOrCreateArrayMember("arr");
  ASSERT_TRUE(array.is_array());
  array.as_array().emplace_back(5);
  EXPECT_EQ(document.getOrCreateArrayMember("arr").as_array().size(), 1u);
  // An existing member is returned as it is, whatever its kind.
  EXPECT_TRUE(document.getOrCreateArrayMember("item").is_string());
}

TEST_F(JSONObjectBaseTest, CopiesAreIndependent) {
  TestDocument original;
  // Copy construction and assignment give separate JSON trees, so a change to one never shows in
  // the other.
  TestDocument copy = original;
  copy.mainObject()["item"] = "copy";
  EXPECT_EQ(original.mainObject().at("item").as_string(), "default");
  original = copy;
  EXPECT_EQ(original.mainObject().at("item").as_string(), "copy");
}

TEST_F(JSONObjectBaseTest, ResponseMembers) {
  TestResponse response;
  EXPECT_TRUE(response.isSuccessful());
  EXPECT_EQ(response.getMessage(), "OK");
  // setFailure clears success and sets the message in one call.
  response.setFailure("Unable to parse JSON");
  EXPECT_FALSE(response.isSuccessful());
  EXPECT_EQ(response.getMessage(), "Unable to parse JSON");
  response.setSuccessful(true);
  response.setMessage("fine");
  TestResponse read;
  read.fromText(response.toText());
  EXPECT_TRUE(read.isSuccessful());
  EXPECT_EQ(read.getMessage(), "fine");
  // Order of the members on the wire is kept after the setters.
  std::vector<std::string> keys;
  for (const auto& member : read.mainObject()) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "success", "message", "extra"}));
}

TEST_F(JSONObjectBaseTest, ResponseMemberKinds) {
  const std::string prefix = "error validating testResponse json: ";
  struct Case {
    std::string members;
    std::string detail;
  };
  // success must be a boolean (1 is refused) and message must be a string (null is refused); both
  // are required along with version.
  const std::vector<Case> cases = {
      {R"("version": 1, "success": 1, "message": "m")", "entry 'success' is invalid or missing"},
      {R"("version": 1, "message": "m")", "entry 'success' is invalid or missing"},
      {R"("version": 1, "success": true, "message": null)",
       "entry 'message' is invalid or missing"},
      {R"("version": 1, "success": true)", "entry 'message' is invalid or missing"},
      {R"("success": true, "message": "m")", "entry 'version' is invalid or missing"},
  };
  for (const Case& c : cases) {
    TestResponse response;
    expectParsingFailure(response, R"({"testResponse": {)" + c.members + "}}", prefix + c.detail);
  }
  TestResponse response;
  // Version 3 is above this response's maximum of 2.
  EXPECT_THROW(
      response.fromText(R"({"testResponse": {"version": 3, "success": true, "message": ""}})"),
      exception::UnsupportedVersionException);
  // The response checks do not require the subclass's own members.
  response.fromText(R"({"testResponse": {"version": 1, "success": false, "message": ""}})");
  EXPECT_FALSE(response.isSuccessful());
}

TEST_F(JSONObjectBaseTest, ErrorDocument) {
  EXPECT_EQ(JSONErrorObject::mainObjectName(), "error");
  JSONErrorObject error;
  // code accepts the largest uint64, and validation lets the unknown member x through.
  error.fromText(R"({"error": {"code": 18446744073709551615, "message": "denied", "x": 1}})");
  EXPECT_EQ(error.getCode(), 18446744073709551615u);
  EXPECT_EQ(error.getMessage(), "denied");
  error.setCode(404);
  error.setMessage("not found");
  JSONErrorObject read;
  read.fromText(error.toText());
  EXPECT_EQ(read.getCode(), 404u);
  EXPECT_EQ(read.getMessage(), "not found");
  // A round trip through text adds no version member to the error document.
  EXPECT_FALSE(read.mainObject().contains("version"));

  const std::string prefix = "error validating error json: ";
  struct Case {
    std::string text;
    std::string detail;
  };
  // code must be a non-negative whole number, and the last case shows the main object name is
  // checked against "error".
  const std::vector<Case> cases = {
      {R"({"error": {"code": -1, "message": "m"}})", "entry 'code' is invalid or missing"},
      {R"({"error": {"code": 1.5, "message": "m"}})", "entry 'code' is invalid or missing"},
      {R"({"error": {"message": "m"}})", "entry 'code' is invalid or missing"},
      {R"({"error": {"code": 1, "message": 2}})", "entry 'message' is invalid or missing"},
      {R"({"aclResponse": {"version": 3}})", "wrong main object name"},
  };
  for (const Case& c : cases) {
    // The same document is reused for every refused case.
    expectParsingFailure(read, c.text, prefix + c.detail);
  }
}

TEST_F(JSONObjectBaseTest, Files) {
  // The process id in the file name keeps concurrent test processes from sharing one file.
  const std::string path =
      ::testing::TempDir() + "/json-object-base-" + std::to_string(::getpid()) + "-error.json";
  JSONErrorObject error;
  error.setCode(7);
  error.toFile(path);
  {
    std::ifstream in(path, std::ios::binary);
    // Reads the file back byte for byte to confirm that toFile writes exactly the toText output.
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(content, error.toText());
  }
  JSONErrorObject read;
  read.fromFile(path);
  EXPECT_EQ(read.getCode(), 7u);
  std::remove(path.c_str());
  // After the file is removed, fromFile throws FileNotFoundException and the earlier code 7 is
  // kept.
  EXPECT_THROW(read.fromFile(path), quarn::exception::FileNotFoundException);
  EXPECT_EQ(read.getCode(), 7u);
}

}  // namespace
}  // namespace zrb::io
