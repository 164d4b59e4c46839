// zrb-gatewayd as a process reaching the fake portal through a proxy spoken to over TLS
// ("useTLS": true): Debian's stunnel4 in front of tinyproxy with Basic authentication. The ACL
// arrives through the proxy, on the periodic request and on the portal's trigger, and clients
// are served by it. curl through the same proxy shows the set-up itself works.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "DaemonSite.h"
#include "quarn/secureio/http/TlsProxy.h"
#include "support/RequiredPeer.h"

namespace zrb::core::testing {
namespace {

using quarn::secureio::testing::kProxyPassword;
using quarn::secureio::testing::kProxyUser;
using quarn::secureio::testing::kTlsProxyAddress;
using quarn::secureio::testing::TlsProxy;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

TEST(DaemonTlsProxy, TheACLArrivesThroughAProxySpokenToOverTLS) {
  const std::string missing = quarn::secureio::testing::missingTlsProxyPeer();
  ZRB_REQUIRE_PEER(missing.empty(), missing);
  const TempDir dir;
  const PortalIdentities identities(dir);
  DaemonSite site(&identities);
  FakePortal portal(dir, identities);
  portal.answer(
      "{\"acls\": " + singleRuleAcls(userKey(site.user(0)), kTargetHost, site.echoPort(0)) + "}");
  TlsProxy proxy(dir);
  // The reference: curl reaches the portal through the same proxy (which answers its GET with
  // 404).
  EXPECT_EQ(proxy.curlStatus(portal.url(), identities.portalTls.certificatePath), 404);
  ASSERT_TRUE(proxy.nextConnection().has_value());

  // The gateway trusts the proxy's certificate beside the portal's.
  std::ofstream(site.file("roots.pem"), std::ios::app) << "\n"
                                                       << proxy.identity().certificate->toPEM();
  site.writeConfig({
      {"KVRUrl", quoted(portal.url())},
      {"proxyConfiguration", "{\"host\": \"" + std::string(kTlsProxyAddress) +
                                 "\", \"port\": " + std::to_string(proxy.port()) +
                                 ", \"exceptions\": [], \"useTLS\": true}"},
      {"proxyUsername", quoted(kProxyUser)},
      {"proxyPassword", quoted(kProxyPassword)},
  });
  auto daemon = site.start();
  ASSERT_TRUE(daemon->waitUntilRunning()) << ::testing::PrintToString(daemon->lines());
  // The periodic request goes out at once, through the proxy.
  ASSERT_TRUE(portal.nextACLRequest(kDaemonWait).has_value())
      << ::testing::PrintToString(daemon->lines());
  const auto first = proxy.nextConnection();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->reachedTarget()) << ::testing::PrintToString(first->lines);

  // The portal's trigger fetches the ACL again through the proxy, and it serves clients.
  const EndpointAnswer answer = sendToGateway(dir, identities, site.port() + 1, {});
  EXPECT_EQ(answer.status, 200) << answer.body << answer.closed;
  EXPECT_NE(answer.verified.find("\"success\":true"), std::string::npos) << answer.verified;
  site.expectServed(10000, 1);
  EXPECT_EQ(daemon->count("KVR request aborted"), 0u) << ::testing::PrintToString(daemon->lines());
  stopDaemon(*daemon);
}

}  // namespace
}  // namespace zrb::core::testing
