/*
 * Tests extractMainObjectName, which returns the first key of the top-level object whose value
 * opens an object, reading only up to that brace. Text after the brace, even broken or truncated,
 * is never examined. Whitespace and comments before it are skipped and escapes in the key are
 * decoded. Every other shape throws JSONParsingException with a fixed prefix plus the parser's
 * detail, logged at error level.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "quarn/logging/Logger.h"
#include "shared/exception/JSONParsingException.h"
#include "shared/io/ExtractMainObjectName.h"

namespace zrb::io {
namespace {

using quarn::logging::Logger;

TEST(ExtractMainObjectNameTest, ReadsTheFirstKeyThatOpensAnObject) {
  struct Case {
    std::string text;
    std::string name;
  };
  const std::vector<Case> cases = {
      {R"({"a":{}})", "a"},
      {R"({"a":{)", "a"},
      {R"({"a":{ "broken": ]]] garbage)", "a"},
      {R"({"a":{},"b":{}})", "a"},
      {" \n\t{ \"triggerRequest\" :\n {\"version\": 3}}", "triggerRequest"},
      {"/* lead */ {// key next\n\"sys\" /* between */ : /* value */ {", "sys"},
      {R"({"tab\tand \"quote\" \u00e4":{}})", "tab\tand \"quote\" \xc3\xa4"},
      {R"({"":{}})", ""},
      {"{\"" + std::string(5000, 'k') + "\":{}}", std::string(5000, 'k')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(extractMainObjectName(c.text), c.name);
  }
}

TEST(ExtractMainObjectNameTest, FailuresNameTheParserMessage) {
  const std::string prefix = "error retrieving main object name from the json: ";
  struct Case {
    std::string text;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {R"({"a":5})", "incomplete JSON"},
      {R"({"a":"b"})", "incomplete JSON"},
      {R"({"a":[]})", "incomplete JSON"},
      {R"({"a":null})", "incomplete JSON"},
      {"{}", "incomplete JSON"},
      {"[ ]", "incomplete JSON"},
      {"5", "incomplete JSON"},
      {"\"a\"", "incomplete JSON"},
      {"", "incomplete JSON"},
      {"   ", "incomplete JSON"},
      {R"({"a")", "incomplete JSON"},
      {R"({"a":)", "incomplete JSON"},
      {"{a:{}}", "syntax error"},
      {"{\"a\" {}}", "syntax error"},
      {"{\"a\xff\":{}}", "syntax error"},
      {"x", "syntax error"},
  };
  zrb::testing::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      extractMainObjectName(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const exception::JSONParsingException& e) {
      EXPECT_EQ(e.what(), prefix + c.detail);
      EXPECT_TRUE(log.loggedOnce(Logger::kError, prefix + c.detail));
    }
  }
}

}  // namespace
}  // namespace zrb::io
