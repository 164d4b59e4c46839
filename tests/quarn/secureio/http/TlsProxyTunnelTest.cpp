// HTTPS client tasks through a proxy spoken to over TLS: stunnel4 in front of tinyproxy with
// Basic authentication (TlsProxy.h). The server's TLS runs inside the tunnel, inside the TLS
// session with the proxy; the proxy's certificate is checked like a server's before it sees a
// byte, and our credentials only after its challenge. curl through the same proxy shows the
// set-up itself works.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "HttpTestSupport.h"
#include "TlsProxy.h"
#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/secureio/ProxyConfig.h"
#include "quarn/secureio/http/HTTPClientTaskManager.h"
#include "support/RequiredPeer.h"

namespace quarn::secureio::testing {
namespace {

class TlsProxyTunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = missingTlsProxyPeer();
    ZRB_REQUIRE_PEER(missing.empty(), missing);
    server_.emplace(makeIdentity(dir_, "server", "prime256v1", "IP:127.0.0.2"));
    https_ = std::make_unique<PythonHttpsServer>(*server_);
    proxy_ = std::make_unique<TlsProxy>(dir_);
    ASSERT_NE(https_->port(), 0);
  }

  std::shared_ptr<ProxyConfig> proxyConfig() const {
    return ProxyConfig::createProxyConfig(nullptr, kTlsProxyAddress, proxy_->port(), {}, true);
  }
  std::string proxyText() const {
    return "proxy " + std::string(kTlsProxyAddress) + ":" + std::to_string(proxy_->port());
  }

  // One POST to /echo through the proxy by a client that trusts `roots`.
  std::shared_ptr<io::proto::IHTTPResponse> post(
      const std::vector<std::shared_ptr<core::ICertificate>>& roots,
      const std::shared_ptr<IHTTPClientDelegate>& delegate) {
    using io::proto::HTTPFactory;
    auto request = HTTPFactory::createRequest(io::proto::HTTPMethod::kPost,
                                              HTTPFactory::parseURL(https_->url("/echo")));
    request->setBody(base::BytesView::fromString("{\"through\":\"tls proxy\"}"));
    auto task = HTTPClientTaskManager::createAsyncHTTPClientTask(makeContext(roots), nullptr,
                                                                 request, delegate);
    task->setProxyConfiguration(proxyConfig());
    task->setTaskOptions(HTTPClientTaskOptions().setAllowProxyUsage(true));
    client_->startTask(task);
    return task->waitForResponse(static_cast<std::uint32_t>(kWait.count()));
  }

  TempDir dir_;
  std::optional<Identity> server_;
  std::unique_ptr<PythonHttpsServer> https_;
  std::unique_ptr<TlsProxy> proxy_;
  std::shared_ptr<IHTTPClientContext> client_ = HTTPClientTaskManager::createHTTPClientContext();
};

TEST_F(TlsProxyTunnelTest, RequestGoesThroughTheTunnelInsideTheProxysTLS) {
  // The reference: curl through the same proxy.
  EXPECT_EQ(proxy_->curlStatus(https_->url("/echo"), server_->certificatePath), 200);
  ASSERT_TRUE(proxy_->nextConnection().has_value());

  auto delegate = std::make_shared<RecordingDelegate>(kProxyUser, kProxyPassword);
  const auto response = post({server_->certificate, proxy_->identity().certificate}, delegate);
  ASSERT_NE(response, nullptr) << ::testing::PrintToString(delegate->abortErrors());
  EXPECT_EQ(bodyText(response->getBody()), "{\"through\":\"tls proxy\"}");
  // The first CONNECT went without credentials; the proxy's challenge named the proxy.
  const auto challenges = delegate->proxyChallenges();
  ASSERT_EQ(challenges.size(), 1u);
  EXPECT_TRUE(challenges[0].isProxy());
  EXPECT_EQ(challenges[0].getHost(), kTlsProxyAddress);
  EXPECT_EQ(delegate->tunnels(), 1u);
  EXPECT_EQ(delegate->connections(), 2u);  // the challenged connection, then the tunnel's
}

TEST_F(TlsProxyTunnelTest, FailuresNameTheProxyAndKeepTheCredentials) {
  struct Case {
    const char* name;
    bool trustProxy;
    const char* password;
    std::string error;  // the start of the task's error
    bool reachesProxy;  // the proxy's TLS handshake succeeds
  };
  const Case cases[] = {
      {"proxy certificate under no trusted root", false, kProxyPassword,
       "TLS handshake with " + proxyText() + " failed: ", false},
      {"wrong proxy password", true, "not-the-password",
       "proxy authentication at " + proxyText() + " failed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto delegate = std::make_shared<RecordingDelegate>(kProxyUser, c.password);
    std::vector<std::shared_ptr<core::ICertificate>> roots{server_->certificate};
    if (c.trustProxy) roots.push_back(proxy_->identity().certificate);
    EXPECT_EQ(post(roots, delegate), nullptr);
    ASSERT_EQ(delegate->abortErrors().size(), 1u);
    EXPECT_EQ(delegate->abortErrors()[0].rfind(c.error, 0), 0u) << delegate->abortErrors()[0];
    const auto connection = proxy_->nextConnection();
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ(connection->reachedTarget(), c.reachesProxy)
        << ::testing::PrintToString(connection->lines);
    if (!c.reachesProxy) {
      // Refused before a byte reached tinyproxy: neither a request nor credentials.
      EXPECT_TRUE(connection->nothingForwarded()) << ::testing::PrintToString(connection->lines);
      EXPECT_TRUE(delegate->proxyChallenges().empty());
    }
  }
}

}  // namespace
}  // namespace quarn::secureio::testing
