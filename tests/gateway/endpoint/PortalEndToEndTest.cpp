// The portal link end to end: the fake portal triggers the gateway, the retriever fetches the new
// ACL, and the real client connection handler closes what it no longer allows on a live client.

#include <gtest/gtest.h>

#include "GatewayTestSupport.h"
#include "PortalTestSupport.h"
#include "gateway/endpoint/KVRServerListener.h"
#include "gateway/retriever/ACLRetriever.h"

namespace zrb::core::testing {
namespace {

std::shared_ptr<io::ZRBSystemInformation> noInformation(
    const std::shared_ptr<io::SystemInformationJSONRequest>&) {
  return std::make_shared<io::ZRBSystemInformation>();
}

TEST(PortalEndToEndTest, ATriggeredACLThatWithdrawsARuleClosesTheLiveExtension) {
  Gateway gateway;
  const TempDir& dir = gateway.tempDir();
  PortalIdentities ids(dir);
  FakePortal portal(dir, ids);
  PortalLink link(ids, portal.url());
  const auto retriever = std::make_shared<ACLRetriever>(
      *link.configuration, nullptr, nullptr, "", "", std::nullopt,
      gateway.handler().weak_from_this());
  KVRServerListener listener(ids.gateway.token, *link.configuration, retriever, noInformation, 0);

  // Both echo targets for user 0, then only the first.
  const std::string rules = R"({"echo0":{"host":"127.0.0.2","port":[)" +
                            std::to_string(gateway.echoPort(0)) +
                            R"(]},"echo1":{"host":"127.0.0.2","port":[)" +
                            std::to_string(gateway.echoPort(1)) + "]}}";
  const std::string user = userKey(gateway.user(0));
  portal.answer(R"({"acls":{"company":{"rules":)" + rules + R"(,"access":{")" + user +
                R"(":["echo0","echo1"]}}}})");
  ASSERT_EQ(sendToGateway(dir, ids, listener.getPort(), {}).status, 200);

  auto client = gateway.connect(0);
  ASSERT_TRUE(client->isConnected());
  auto kept = client->openExtension(target(kTargetAddress, gateway.echoPort(0)));
  auto withdrawn = client->openExtension(target(kTargetAddress, gateway.echoPort(1)));
  expectEcho(*client, *kept, 10000, 1);
  expectEcho(*client, *withdrawn, 10000, 2);

  portal.answer(R"({"acls":{"company":{"rules":)" + rules + R"(,"access":{")" + user +
                R"(":["echo0"]}}}})");
  const EndpointAnswer answer = sendToGateway(dir, ids, listener.getPort(), {});
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.verified.find(R"("success":true)"), std::string::npos) << answer.verified;
  // The close is the event waited for; the read's own guard ends a test that never sees it.
  EXPECT_TRUE(endsWithoutData(*client, *withdrawn));
  expectEcho(*client, *kept, 10000, 3);
  EXPECT_TRUE(client->exchange()->isAlive());
}

}  // namespace
}  // namespace zrb::core::testing
