/*
 * Sets up an HTTPS echo server and a Tinyproxy instance in one temporary directory, plus an open
 * context that trusts the server. post sends a fixed JSON body to /echo through a given proxy
 * configuration and returns the response, or null when the task ends without one. The initializers
 * of server_ and proxy_ use dir_, so dir_ must be declared before them.
 */
#include "ProxiedHttpsSite.h"

#include <stdexcept>

#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/secureio/http/HTTPClientTaskManager.h"

namespace quarn::secureio::testing {

namespace {
constexpr std::uint32_t kWaitMs = 30000;
}  // namespace

ProxiedHttpsSite::ProxiedHttpsSite()
    : server_(makeIdentity(dir_, "server", "prime256v1", "IP:127.0.0.2")),
      https_(std::make_unique<PythonHttpsServer>(server_)),
      proxy_(std::make_unique<Tinyproxy>(dir_.file("tinyproxy.conf"))),
      context_(makeContext({server_.certificate})),
      client_(HTTPClientTaskManager::createHTTPClientContext()) {
  // Throws rather than leave a site whose URLs would name port 0.
  if (https_->port() == 0) throw std::runtime_error("the HTTPS server did not start");
}

std::shared_ptr<ProxyConfig> ProxiedHttpsSite::proxyConfig(std::vector<std::string> exceptions,
                                                           std::uint16_t port) const {
  // A port of 0 means the running proxy's own port; a nonzero port points the config elsewhere.
  return ProxyConfig::createProxyConfig(nullptr, kProxyAddress, port ? port : proxy_->port(),
                                        exceptions, false);
}

std::shared_ptr<io::proto::IHTTPResponse> ProxiedHttpsSite::post(
    const std::shared_ptr<IHTTPClientDelegate>& delegate,
    const std::shared_ptr<ProxyConfig>& proxy) {
  using io::proto::HTTPFactory;
  auto request = HTTPFactory::createRequest(io::proto::HTTPMethod::kPost,
                                            HTTPFactory::parseURL(https_->url("/echo")));
  request->setBody(base::BytesView::fromString("{\"through\":\"proxy\"}"));
  auto task =
      HTTPClientTaskManager::createAsyncHTTPClientTask(context_, nullptr, request, delegate);
  task->setProxyConfiguration(proxy);
  // Both the proxy config and permission to use a proxy are set on the task.
  task->setTaskOptions(HTTPClientTaskOptions().setAllowProxyUsage(true));
  client_->startTask(task);
  return task->waitForResponse(kWaitMs);
}

}  // namespace quarn::secureio::testing
