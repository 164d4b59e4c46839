/*
 * Reads and writes the proxy slot of a context's SecurityContextSettings, reached through
 * detail::settingsOf; setting checks the proxy against the context first.
 */
#include "quarn/secureio/ProxyConfigurationManager.h"

#include "quarn/secureio/ContextArgument.h"

namespace quarn::secureio {

void ProxyConfigurationManager::setProxyConfiguration(const ContextPtr& context,
                                                      const std::shared_ptr<ProxyConfig>& proxy) {
  auto& settings = detail::settingsOf(context);
  if (!proxy) throw exception::IllegalArgumentException("Proxy configuration is null");
  const auto& owner = proxy->getSecurityContext();
  // An unbound proxy passes, and so does one bound to this same context, which is stored as an
  // unbound copy; getProxyConfiguration then returns a different object with the same values.
  if (owner && owner != context) {
    throw exception::IllegalArgumentException(
        "Proxy configuration belongs to another security context");
  }
  settings.setProxyConfiguration(
      owner ? ProxyConfig::createProxyConfig(nullptr, proxy->getProxyHost(), proxy->getProxyPort(),
                                             proxy->getExceptions(), proxy->getUseTLS())
            : proxy);
}

void ProxyConfigurationManager::removeProxyConfiguration(const ContextPtr& context) {
  // Clearing stores null, which getProxyConfiguration then returns.
  detail::settingsOf(context).setProxyConfiguration(nullptr);
}

std::shared_ptr<ProxyConfig> ProxyConfigurationManager::getProxyConfiguration(
    const ContextPtr& context) {
  return detail::settingsOf(context).getProxyConfiguration();
}

}  // namespace quarn::secureio
