#pragma once
// Builds the platform's proxy configuration from a checked proxy record. Stateless; any thread.

#include <memory>

#include "quarn/secureio/ProxyConfig.h"
#include "shared/config/ProxyConfigData.h"

namespace zrb::config {

// Runs the four proxy checks; on failure logs them and raises ConfigError
// "makeConfiguration: Invalid ProxyConfigData content". The result is bound to no security
// context; failures of the platform pass through unchanged.
std::shared_ptr<quarn::secureio::ProxyConfig> makeConfiguration(const ProxyConfigData& data);

}  // namespace zrb::config
