// A mistyped option on zrb-gatewayd's command line is reported by its name alone: a value typed
// with it never reaches the output.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DaemonSite.h"
#include "support/ProgramRun.h"

namespace zrb::core::testing {
namespace {

TEST(DaemonOptionSecrecy, AnOptionErrorNamesTheOptionAndNeverItsValue) {
  const std::string secret = "S3CRET-pw-4711";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string named;
  };
  // Each case puts the secret where a careless error message would echo it: after '=', or joined
  // to a short option.
  const std::vector<Case> cases = {
      {"unknown long option with a value",
       {"--password=" + secret, kConfigFile},
       "unrecognised option '--password'"},
      {"unknown short option with its value adjacent",
       {"-p" + secret, kConfigFile},
       "unrecognised option '-p'"},
      {"a switch given a value",
       {"--quiet=" + secret, kConfigFile},
       "option '--quiet' does not take any arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each run, so any file the daemon writes before refusing its options
    // shows up in the last check.
    const quarn::io::testing::TestDirectory dir;
    const auto result = zrb::testing::runProgram(ZRB_GATEWAYD_PROGRAM, c.args, dir.path());
    // Exit status 1 is the refusal; the error text must name the option.
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find(secret), std::string::npos) << result.out;
    // The daemon stops at the options, before it creates anything in its directory.
    EXPECT_TRUE(dir.entries().empty());
  }
}

}  // namespace
}  // namespace zrb::core::testing
