#pragma once
// A place to run the configurator as a process: a fresh directory that is the current
// directory of the run, the usual arguments (setup key, token "gateway.p12", the fake services'
// certificate as trusted roots, working directory "gateway"), and what a run left behind.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "configurator/ProvisioningServices.h"
#include "quarn/io/TestDirectory.h"
#include "support/ProgramRun.h"

namespace zrb::configurator::testing {

inline const std::string kConfigurator = ZRB_CONFIGURATOR_PROGRAM;
inline const std::string kInspector = ZRB_INSPECT_PROGRAM;
// Chosen so that any echo in a log line is found: lower case on the command line, upper case in
// the request.
inline constexpr const char* kSetupKey = "setup-q7x9-k2m4";
inline constexpr const char* kSetupKeyUpper = "SETUP-Q7X9-K2M4";

class ConfiguratorPlace {
 public:
  std::string path(const std::string& relative) const { return dir.file(relative); }

  // The positional arguments that every successful run uses.
  std::vector<std::string> positionals(const std::string& setupKey = kSetupKey) const {
    return {setupKey, "gateway.p12", ServiceKeys::get().tlsCertificate, "gateway"};
  }

  zrb::testing::ProgramResult run(const std::vector<std::string>& args) const {
    return zrb::testing::runProgram(kConfigurator, args, dir.path());
  }
  zrb::testing::ProgramResult provision(const ProvisioningServices& services,
                                        std::vector<std::string> options = {}) const {
    options.insert(options.begin(), {"--jrv", services.jrvPath()});
    // A repeatable option before them would take the positionals as its values.
    options.push_back("--");
    for (const std::string& positional : positionals()) options.push_back(positional);
    return run(options);
  }

  bool exists(const std::string& relative) const { return std::filesystem::exists(path(relative)); }
  unsigned mode(const std::string& relative) const {
    struct stat info {};
    ::stat(path(relative).c_str(), &info);
    return info.st_mode & 07777;
  }
  boost::json::object configuration() const {
    return boost::json::parse(zrb::testing::readWhole(path("zrb-server-config.json")))
        .at("serverConfiguration")
        .as_object();
  }
  // None of the files a run writes.
  void expectNoProvisionedFiles() const {
    EXPECT_FALSE(exists("gateway.p12"));
    EXPECT_FALSE(exists("gateway/kvr.pub"));
    EXPECT_FALSE(exists("zrb-server-config.json"));
  }

  quarn::io::testing::TestDirectory dir;
};

// Neither the setup key (in either case) nor the proxy password in any output of the run.
inline void expectNoSecretEchoed(const zrb::testing::ProgramResult& result,
                                 const std::string& proxyPassword = "") {
  EXPECT_FALSE(result.mentions(kSetupKey));
  EXPECT_FALSE(result.mentions(kSetupKeyUpper));
  if (!proxyPassword.empty()) {
    EXPECT_FALSE(result.mentions(proxyPassword));
  }
}

}  // namespace zrb::configurator::testing
