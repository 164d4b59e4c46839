#pragma once
// The "--proxy" value: "[tls:]<host>:<port>". Stateless; any thread.

#include <memory>

#include "configurator/ConfiguratorArguments.h"
#include "quarn/secureio/ProxyConfig.h"

namespace zrb::configurator {

// Null for an empty value. A value of another form raises
// zrb::exception::IllegalArgumentException "Incorrect proxy configuration", a port above 65535
// "Incorrect proxy configuration: port is invalid". The exceptions of the arguments go with it.
std::shared_ptr<quarn::secureio::ProxyConfig> parseProxyOption(
    const ConfiguratorArguments& arguments);

}  // namespace zrb::configurator
