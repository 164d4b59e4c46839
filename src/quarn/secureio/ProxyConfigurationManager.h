#pragma once
// The HTTP proxy of a security context's outgoing HTTPS connections. It lives in the context's
// memory (SecurityContextSettings) for the life of the process. Stateless itself; any thread. A
// null context raises IllegalArgumentException.

#include <memory>

#include "quarn/core/ISecurityContext.h"
#include "quarn/secureio/ProxyConfig.h"

namespace quarn::secureio {

class ProxyConfigurationManager {
 public:
  using ContextPtr = std::shared_ptr<core::ISecurityContext>;

  // Replaces any proxy of the context. Raises IllegalArgumentException for a null proxy, or one
  // made for another context. The context keeps a copy that is bound to no context (a context
  // that held a proxy holding the context would never be freed).
  static void setProxyConfiguration(const ContextPtr& context,
                                    const std::shared_ptr<ProxyConfig>& proxy);
  // Connections go directly from now on; no error when there was no proxy.
  static void removeProxyConfiguration(const ContextPtr& context);
  // The context's proxy, or null.
  static std::shared_ptr<ProxyConfig> getProxyConfiguration(const ContextPtr& context);
};

}  // namespace quarn::secureio
