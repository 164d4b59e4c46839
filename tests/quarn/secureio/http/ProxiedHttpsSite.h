#pragma once
// An HTTPS server reached through a real proxy, for the tests of client tasks and of the
// programs' delegate: the Python HTTPS server on 127.0.0.2 with a certificate made here, Debian's
// tinyproxy on 127.0.0.3 with Basic authentication (kProxyUser, kProxyPassword), a security
// context that trusts the server and an HTTP client context to run tasks. Make one only where
// tinyproxyInstalled(); the server and the proxy stop when it is destroyed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "Tinyproxy.h"
#include "quarn/core/ISecurityContext.h"
#include "quarn/io/proto/IHTTPResponse.h"
#include "quarn/secureio/ProxyConfig.h"
#include "quarn/secureio/http/IHTTPClientContext.h"
#include "quarn/secureio/http/IHTTPClientDelegate.h"

namespace quarn::secureio::testing {

class ProxiedHttpsSite {
 public:
  ProxiedHttpsSite();

  // The proxy at kProxyAddress and `port` (0: tinyproxy's), bypassed for `exceptions`.
  std::shared_ptr<ProxyConfig> proxyConfig(std::vector<std::string> exceptions = {},
                                           std::uint16_t port = 0) const;
  // Runs one POST to /echo through `proxy` (null: the context's); gives the response or null.
  std::shared_ptr<io::proto::IHTTPResponse> post(
      const std::shared_ptr<IHTTPClientDelegate>& delegate,
      const std::shared_ptr<ProxyConfig>& proxy);

  const std::shared_ptr<core::ISecurityContext>& context() const { return context_; }
  std::uint16_t proxyPort() const { return proxy_->port(); }

 private:
  TempDir dir_;
  Identity server_;
  std::unique_ptr<PythonHttpsServer> https_;
  std::unique_ptr<Tinyproxy> proxy_;
  std::shared_ptr<core::ISecurityContext> context_;
  std::shared_ptr<IHTTPClientContext> client_;
};

}  // namespace quarn::secureio::testing
