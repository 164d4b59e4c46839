// zrb-gatewayd's command line as a process: every usage error ends with exit 1, its message at
// its level and the usage text, and starts nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DaemonSite.h"
#include "support/ProgramRun.h"

namespace zrb::core::testing {
namespace {

using zrb::testing::ProgramLine;
using zrb::testing::ProgramResult;
using zrb::testing::runProgram;

const std::string kUsage =
    "Usage: zrb-gatewayd [options] <JSON config file> [<ACL JSON response file>]";
const std::string kOptional =
    "ACL JSON response file parameter is optional. If present, it will be imported into the "
    "context, overwriting the old state, and used as an initial input.";

// The usage text as logged lines: version, usage, the option group (one message over several
// lines, the last of them empty), the note on the ACL file.
void expectUsage(const ProgramResult& result, std::size_t first) {
  const auto lines = result.lines();
  ASSERT_GE(lines.size(), first + 7);
  EXPECT_EQ(lines[first].level, "INFO");
  EXPECT_TRUE(lines[first].text.starts_with("ZRB version 1.54.0-")) << lines[first].text;
  EXPECT_NE(lines[first].text.find(" (using Quarn version "), std::string::npos);
  EXPECT_EQ(lines[first + 1], (ProgramLine{"INFO", kUsage}));
  EXPECT_EQ(lines[first + 2], (ProgramLine{"INFO", "Options:"}));
  // The option lines hold brackets of their own, so they are compared as written.
  EXPECT_NE(result.err.find("Options:\n  -q [ --quiet ]           Only output errors\n"
                            "  -a [ --access-logging ]  Enable access logging\n\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(lines.back(), (ProgramLine{"INFO", kOptional}));
}

TEST(DaemonCommandLine, UsageErrorsEndWithExitOneAndTheUsageText) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // The message ahead of the usage text; empty: the usage text alone.
    ProgramLine first;
  };
  const std::vector<Case> cases = {
      {"no arguments", {}, {}},
      {"-q alone",
       {"-q"},
       {"INFO",
        "Required option is missing (the option '--JSON config file' is required but missing)."}},
      {"unknown switch", {"-x", kConfigFile}, {"INFO", "unrecognised option '-x'"}},
      {"too many arguments",
       {kConfigFile, "acl.json", "third"},
       {"ERROR", "too many positional options have been specified on the command line"}},
      {"switch given twice",
       {"--quiet", "-q", kConfigFile},
       {"ERROR", "option '--quiet' cannot be specified more than once"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const quarn::io::testing::TestDirectory dir;
    const ProgramResult result = runProgram(ZRB_GATEWAYD_PROGRAM, c.args, dir.path());
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const auto lines = result.lines();
    const std::size_t usageAt = c.first.text.empty() ? 0 : 1;
    if (usageAt == 1) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], c.first);
    }
    expectUsage(result, usageAt);
    EXPECT_EQ(lines.size(), usageAt + 7) << result.err;
    EXPECT_TRUE(result.out.empty());
    EXPECT_TRUE(dir.entries().empty());
  }
}

TEST(DaemonCommandLine, AMissingConfigurationFileEndsWithExitOneAndCreatesNothing) {
  const quarn::io::testing::TestDirectory dir;
  const ProgramResult result = runProgram(ZRB_GATEWAYD_PROGRAM, {"-a", "missing.json"}, dir.path());
  EXPECT_EQ(result.exitCode, 1);
  ASSERT_EQ(result.lines().size(), 1u) << result.err;
  EXPECT_EQ(result.lines()[0].level, "ERROR");
  EXPECT_TRUE(result.lines()[0].text.starts_with("Exception caught: "));
  EXPECT_NE(result.lines()[0].text.find("missing.json"), std::string::npos);
  EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
}  // namespace zrb::core::testing
