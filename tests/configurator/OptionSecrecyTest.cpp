// A mistyped or malformed option on the configurator's command line is reported by its name
// alone: a secret typed as its value never reaches the output.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configurator/ConfiguratorTestSupport.h"

namespace zrb::configurator::testing {
namespace {

TEST(ConfiguratorOptionSecrecy, AnOptionErrorNamesTheOptionAndNeverItsValue) {
  const std::string secret = "S3CRET-pw-4711";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string named;  // the option as the error names it
  };
  const std::vector<std::string> positionals = {"key", "token.p12", "roots.pem", "gateway"};
  auto with = [&](std::vector<std::string> options) {
    options.insert(options.end(), positionals.begin(), positionals.end());
    return options;
  };
  const std::vector<Case> cases = {
      {"mistyped name with its value after =", with({"--proxy-password=" + secret}),
       "unrecognised option '--proxy-password'"},
      {"mistyped name with a typo inside", with({"--proxy-auth-pasword=" + secret}),
       "unrecognised option '--proxy-auth-pasword'"},
      {"unknown short option with its value adjacent", with({"-p" + secret}),
       "unrecognised option '-p'"},
      {"a secret option given twice",
       with({"--proxy-auth-password=" + secret, "--proxy-auth-password=" + secret}),
       "option '--proxy-auth-password' cannot be specified more than once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConfiguratorPlace place;
    const auto result = place.run(c.args);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find(secret), std::string::npos) << result.out;
    EXPECT_TRUE(place.dir.entries().empty());
  }
}

}  // namespace
}  // namespace zrb::configurator::testing
