/*
 * Turns a checked proxy record into the platform's proxy configuration.
 */
#include "shared/config/ProxyConfigFactory.h"

#include <cstdint>

#include "shared/config/ConfigCheck.h"

namespace zrb::config {

std::shared_ptr<quarn::secureio::ProxyConfig> makeConfiguration(const ProxyConfigData& data) {
  // The four members are only dereferenced after the checks pass, and the platform config gets a
  // null security context.
  evaluateCheckList(validateProxyConfigData(data),
                    "makeConfiguration: Invalid ProxyConfigData content");
  // The checks keep the port within 1024..65535.
  return quarn::secureio::ProxyConfig::createProxyConfig(
      nullptr, *data.host, static_cast<std::uint16_t>(*data.port), *data.exceptions, *data.useTLS);
}

}  // namespace zrb::config
