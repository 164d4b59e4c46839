// Configuration text parsing: the parser's options, the document reader and the migration of
// version 1, and loading a file through a parser.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "VYTConfigTestSupport.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/logging/Logger.h"
#include "shared/config/FileLoader.h"
#include "shared/exception/ConfigError.h"
#include "vyt/config/VYTConfigurationJSON.h"

namespace vyt::config {
namespace {

using quarn::logging::Logger;
using zrb::config::KVRClientConfigData;
using zrb::config::ServerConfigData;
using zrb::config::testing::LogCapture;
using zrb::config::testing::LogLine;

// Builds depth opening brackets followed by as many closing ones; for example, nested(3) is
// "[[[]]]". 32 levels are accepted, and 33 are refused as too deep.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseConfigurationTextTest, SyntaxErrorsAreLoggedAndRaisedWithTheParserText) {
  // Whitespace alone is a syntax error, while the empty string gives an empty record further
  // below; the last case nests one level past the limit.
  const std::string cases[] = {
      " ",
      "\n\t\n",
      "{",
      R"({"serverConfiguration": {"port": 8443,}})",
      R"({"serverConfiguration": [1, 2,]})",
      R"({"a": 1} {"b": 2})",
      R"({"a": 1} x)",
      "{\"a\": \"\xff\xfe\"}",  // invalid UTF-8
      R"({"a": NaN})",
      R"({"a": Infinity})",
      nested(33),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    // A fresh capture for each case, so only the lines logged by that case are compared.
    const LogCapture log;
    try {
      parseConfigurationText(text);
      ADD_FAILURE() << "no exception";
    } catch (const zrb::config::exception::ConfigError& e) {
      // Asserted first, because the expected log line is built from the same message.
      ASSERT_NE(std::string(e.what()), "");
      EXPECT_EQ(
          log.lines(),
          (std::vector<LogLine>{{Logger::kError, std::string("JSON parse error: ") + e.what()}}));
    }
  }
}

// Messages take the form "kind (source, line L, column C)"; the source and its comma are left out
// when the source is empty, and lines and columns count from 1.
TEST(ParseConfigurationTextTest, ASyntaxErrorSaysInWhichFileLineAndColumnTheParserStopped) {
  struct Case {
    const char* name;
    std::string text;
    std::string source;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"bad literal on line 2", "{\"a\": 1,\n \"b\": tru }", "", "syntax error (line 2, column 7)"},
      {"trailing comma, file named", "{\"a\": 1,}", "/etc/zrb/zrb-server-config.json",
       "syntax error (/etc/zrb/zrb-server-config.json, line 1, column 9)"},
      {"cut short after a newline", "{\n", "cfg.json",
       "incomplete JSON (cfg.json, line 2, column 1)"},
      {"a multi-byte character is one column", "{\"\xc3\xa4\": x}", "",
       "syntax error (line 1, column 7)"},
      {"after a comment", "// note\n{\"a\": 1} x", "", "extra data (line 2, column 10)"},
      {"too deep", "\n\n" + nested(33), "", "too deep (line 3, column 33)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LogCapture log;
    try {
      // Passing a non-empty source puts that name into the message.
      parseConfigurationText(c.text, c.source);
      ADD_FAILURE() << "no exception";
    } catch (const zrb::config::exception::ConfigError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(log.lines(),
                (std::vector<LogLine>{{Logger::kError, "JSON parse error: " + c.message}}));
    }
  }
}

// Comments of both kinds, exactly 32 levels of nesting and whitespace around the document all
// parse without throwing.
TEST(ParseConfigurationTextTest, CommentsAndNestingUpTo32LevelsAreAccepted) {
  const LogCapture log;
  EXPECT_NO_THROW(parseConfigurationText("// leading\n{\"a\": /* inline */ 1} // trailing"));
  EXPECT_NO_THROW(parseConfigurationText(nested(32)));
  EXPECT_NO_THROW(parseConfigurationText("  {}  \n"));
}

// Only a completely empty text counts as an absent document: nothing is logged and every section
// stays unset.
TEST(ParseConfigurationTextTest, EmptyTextGivesAnAllAbsentRecordSilently) {
  const LogCapture log;
  EXPECT_EQ(parseConfigurationText(""), VYTConfigurationData{});
  EXPECT_TRUE(log.lines().empty());
}

// A top level that is not an object is logged as an error and gives an empty record. An object
// without "serverConfiguration" gives an empty record silently, ignoring its top-level version and
// unknown members.
TEST(DocumentReaderTest, TopLevelShapes) {
  struct Case {
    const char* text;
    std::vector<LogLine> logged;
  };
  const Case cases[] = {
      {"[]", {{Logger::kError, "VYTConfigurationData: deserialization expects JSON object"}}},
      {"\"text\"", {{Logger::kError, "VYTConfigurationData: deserialization expects JSON object"}}},
      {R"({"version": 2, "other": {}})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const LogCapture log;
    // Without a portal-client section, no expiration interval is added either.
    EXPECT_EQ(parseConfigurationText(c.text), VYTConfigurationData{});
    EXPECT_EQ(log.lines(), c.logged);
  }
}

// Even when "serverConfiguration" is not an object, all three section readers run on it and each
// logs its own error, and the KVR section still gets its default expiration interval of 1.
TEST(DocumentReaderTest, ServerConfigurationThatIsNoObjectStillMakesThreeSections) {
  const LogCapture log;
  const VYTConfigurationData data = parseConfigurationText(R"({"serverConfiguration": []})");
  // The version is read from the same non-object value and is left absent, with a warning.
  EXPECT_FALSE(data.version);
  EXPECT_EQ(data.serverConfig, ServerConfigData{});
  KVRClientConfigData kvr;
  kvr.aclExpirationInterval = 1;
  EXPECT_EQ(data.kvrClientConfig, kvr);
  EXPECT_EQ(data.vytServerConfig, VYTServerConfigData{});
  const auto lines = log.lines();
  // The four lines are one warning for the version, then one error for each section, in the order
  // server, KVR, gateway.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].level, Logger::kWarning);
  // rfind starting at position 0 can match only at the start, so this checks the prefix of the
  // warning.
  EXPECT_EQ(lines[0].text.rfind("warning parsing json: version: ", 0), 0u);
  EXPECT_EQ(std::vector<LogLine>(lines.begin() + 1, lines.end()),
            (std::vector<LogLine>{
                {Logger::kError, "ServerConfigData: deserialization expects JSON object"},
                {Logger::kError, "KVRClientConfigData: deserialization expects JSON object"},
                {Logger::kError, "VYTServerConfigData: deserialization expects JSON object"}}));
}

// Only the version inside "serverConfiguration" counts. The value 2.0 is read as 2, while a string
// or a negative number is dropped with one warning.
TEST(DocumentReaderTest, VersionIsReadInsideServerConfigurationOnly) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> version;
    bool warned;
  };
  const Case cases[] = {
      {R"({"version": 2, "serverConfiguration": {}})", std::nullopt, false},
      {R"({"serverConfiguration": {"version": 2}})", 2, false},
      {R"({"serverConfiguration": {"version": 2.0}})", 2, false},
      {R"({"serverConfiguration": {"version": 3}})", 3, false},  // the checks reject it
      {R"({"serverConfiguration": {"version": "1"}})", std::nullopt, true},
      {R"({"serverConfiguration": {"version": -1}})", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const LogCapture log;
    EXPECT_EQ(parseConfigurationText(c.text).version, c.version);
    EXPECT_EQ(log.lines().size(), c.warned ? 1u : 0u);
  }
}

// Only version 1 is migrated: it becomes 2 and, when no securityContextPassword is given, takes
// privateKeyPassword for it, while an explicit one is kept. Versions 2 and 3 and an absent version
// copy nothing.
TEST(MigrationTest, VersionOneTakesTheTokenPasswordForTheStorage) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> version;
    std::optional<std::string> storagePassword;
    std::optional<std::uint64_t> aclExpiration;
  };
  const Case cases[] = {
      {R"({"serverConfiguration": {"version": 1, "privateKeyPassword": "pw"}})", 2, "pw", 1},
      {R"({"serverConfiguration": {"version": 1, "privateKeyPassword": "pw",
           "securityContextPassword": "own", "ACLExpirationIntervalInSeconds": 9}})",
       2, "own", 9},
      {R"({"serverConfiguration": {"version": 2, "privateKeyPassword": "pw"}})", 2, std::nullopt,
       1},
      {R"({"serverConfiguration": {"privateKeyPassword": "pw"}})", std::nullopt, std::nullopt, 1},
      {R"({"serverConfiguration": {"version": 3, "privateKeyPassword": "pw"}})", 3, std::nullopt,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const LogCapture log;
    const VYTConfigurationData data = parseConfigurationText(c.text);
    EXPECT_EQ(data.version, c.version);
    ASSERT_TRUE(data.serverConfig);
    EXPECT_EQ(data.serverConfig->privateKeyPassword, "pw");
    EXPECT_EQ(data.serverConfig->securityContextPassword, c.storagePassword);
    ASSERT_TRUE(data.kvrClientConfig);
    // The expiration interval defaults to 1 when the document leaves it out, whatever the version,
    // and keeps a given value such as 9.
    EXPECT_EQ(data.kvrClientConfig->aclExpirationInterval, c.aclExpiration);
    // Migration and the filling in of defaults log nothing.
    EXPECT_TRUE(log.lines().empty());
  }
}

// A version 1 document with nothing else becomes version 2, with all three sections present and
// empty apart from the expiration default.
TEST(MigrationTest, VersionOneWithoutServerKeysOnlyChangesTheVersion) {
  VYTConfigurationData expected;
  expected.version = 2;
  expected.serverConfig = ServerConfigData{};
  expected.kvrClientConfig = KVRClientConfigData{};
  expected.kvrClientConfig->aclExpirationInterval = 1;
  expected.vytServerConfig = VYTServerConfigData{};
  EXPECT_EQ(parseConfigurationText(R"({"serverConfiguration": {"version": 1}})"), expected);
}

TEST(FileLoaderTest, HandsTheWholeFileToTheParser) {
  const zrb::config::testing::TempDir dir;
  const std::string path = dir.file("config.json");
  const std::string text = testing::fixtureText("valid-path.json");
  zrb::config::testing::writeText(path, text);
  // With an identity parser, the text handed over must be the file's content, unchanged.
  EXPECT_EQ(
      zrb::config::loadFileWithParser(path, [](std::string_view t) { return std::string(t); }),
      text);
  const VYTServerConfig config =
      zrb::config::loadFileWithParser(path, VYTServerConfig::fromJSONText);
  EXPECT_EQ(config.getPort(), 8443u);

  // A missing file raises FileNotFoundException, both through the loader and through fromFile.
  EXPECT_THROW(
      zrb::config::loadFileWithParser(dir.file("missing.json"), VYTServerConfig::fromJSONText),
      quarn::exception::FileNotFoundException);
  EXPECT_EQ(VYTServerConfig::fromFile(path).getPort(), 8443u);
  EXPECT_THROW(VYTServerConfig::fromFile(dir.file("missing.json")),
               quarn::exception::FileNotFoundException);
  // A file that is not JSON is named in the error, with where in it the parser stopped.
  const std::string broken = dir.file("broken.json");
  zrb::config::testing::writeText(broken, "{\"serverConfiguration\": {\n  \"port\": 8443,\n}}\n");
  try {
    VYTServerConfig::fromFile(broken);
    ADD_FAILURE() << "no exception";
  } catch (const zrb::config::exception::ConfigError& e) {
    EXPECT_EQ(std::string(e.what()), "syntax error (" + broken + ", line 3, column 1)");
  }
  // An exception thrown by the parser passes through the loader unchanged.
  EXPECT_THROW(zrb::config::loadFileWithParser(
                   path, [](std::string_view) -> int { throw std::logic_error("parser"); }),
               std::logic_error);
}

// The warning appears when the group or others have the read bit: 0640, 0604 and 0644 warn, while
// 0600, 0400 and 0620 (which grants the group only write) do not.
TEST(FileLoaderTest, WarnsWhenGroupOrOthersCanReadTheFile) {
  const zrb::config::testing::TempDir dir;
  const std::string path = dir.file("config.json");
  zrb::config::testing::writeText(path, testing::fixtureText("valid-path.json"));
  struct Case {
    mode_t mode;
    bool warned;
  };
  const Case cases[] = {{0600, false}, {0400, false}, {0640, true},
                        {0604, true},  {0644, true},  {0620, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    // A fresh capture for each mode, so a warning from an earlier case cannot be counted.
    LogCapture log;
    const VYTServerConfig config =
        zrb::config::loadFileWithParser(path, VYTServerConfig::fromJSONText);
    EXPECT_EQ(config.getPort(), 8443u);
    char mode[8];
    // The mode is printed as four octal digits, so 0640 becomes "0640", matching the warning text.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
    const std::string expected = "configuration file " + path +
                                 " holds passwords and is readable by group or others (mode " +
                                 mode + ")";
    bool found = false;
    // The warning is looked for among all captured lines, and its level is checked wherever it is
    // found.
    for (const LogLine& line : log.lines()) {
      if (line.text == expected) {
        found = true;
        EXPECT_EQ(line.level, Logger::kWarning);
      }
    }
    EXPECT_EQ(found, c.warned);
  }
}

}  // namespace
}  // namespace vyt::config
