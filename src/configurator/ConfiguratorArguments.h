#pragma once
// The configurator's parsed command line; a member is empty when its argument is absent. It
// holds the setup key and the proxy password, so it is never logged. Plain value type.

#include <string>
#include <vector>

namespace zrb::configurator {

struct ConfiguratorArguments {
  std::string setupKey;
  std::string tokenFile;
  std::string trustedRootCAsFile;
  std::string workingDirectory;
  std::string proxy;
  std::string proxyAuthUser;
  std::string proxyAuthPassword;
  std::string jrvConfigFile;
  std::vector<std::string> proxyExceptions;
};

}  // namespace zrb::configurator
