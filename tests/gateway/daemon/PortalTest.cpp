// zrb-gatewayd as a process with the fake portal (Node's https and jose): ACLs arrive from the
// portal, on the periodic request and on the portal's trigger, and are cached; the portal's
// system-information request gets exactly the items it names; a daemon killed while it stores
// new ACLs starts again from a cache it can read.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "DaemonSite.h"

namespace zrb::core::testing {
namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The portal's answer granting user 0 of `site` the first echo target.
std::string grantFirstEcho(const DaemonSite& site) {
  return "{\"acls\": " + singleRuleAcls(userKey(site.user(0)), kTargetHost, site.echoPort(0)) + "}";
}

// A gateway whose configuration names the fake portal, which grants user 0 the first echo target
// on every ACL request (each answer a new ACL: its time stamp is new).
class DaemonPortal : public ::testing::Test {
 protected:
  DaemonPortal() : identities(dir), site(&identities) {
    portal = std::make_unique<FakePortal>(dir, identities);
    portal->answer(grantFirstEcho(site));
    site.writeConfig({{"KVRUrl", quoted(portal->url())}});
  }

  const TempDir dir;
  const PortalIdentities identities;
  DaemonSite site;
  std::unique_ptr<FakePortal> portal;
};

TEST_F(DaemonPortal, AFirstStartAdmitsClientsOnceThePortalAnswersAndLaterStartsUseTheCache) {
  {
    portal->answer(R"({"status": 500})");
    auto daemon = site.start();
    ASSERT_TRUE(daemon->waitUntilRunning()) << ::testing::PrintToString(daemon->lines());
    // The first periodic request goes out at once and fails: no ACL, no client.
    ASSERT_TRUE(portal->nextACLRequest(kDaemonWait).has_value());
    EXPECT_FALSE(site.connect(0)->isConnected());

    // The portal's trigger fetches the ACL now.
    portal->answer(grantFirstEcho(site));
    const EndpointAnswer answer = sendToGateway(dir, identities, site.port() + 1, {});
    EXPECT_EQ(answer.status, 200) << answer.body << answer.closed;
    EXPECT_NE(answer.verified.find("\"success\":true"), std::string::npos) << answer.verified;
    site.expectServed(10000, 1);
    stopDaemon(*daemon);
  }
  // The portal is gone: the next start serves the ACL it cached.
  portal.reset();
  auto daemon = site.start();
  ASSERT_TRUE(daemon->waitUntilRunning());
  site.expectServed(10000, 2);
  stopDaemon(*daemon);
}

TEST_F(DaemonPortal, SystemInformationCarriesExactlyTheRequestedItems) {
  auto daemon = site.start();
  ASSERT_TRUE(daemon->waitUntilRunning());
  const std::int64_t expiry = identities.gateway.certificate->getNotAfter().getRawValue() / 1000;
  SendOptions options;
  options.document = R"({"systemInformationRequest":{"version":1,"content":["ZRB_VERSION",)"
                     R"("TOLBE_SIGNING_CERT_EXPIRATION_TIMESTAMP_SECONDS",)"
                     R"("KVR_API_LISTENER_CERTIFICATE_EXPIRATION_TIMESTAMP_SECONDS"]}})";
  const EndpointAnswer answer = sendToGateway(dir, identities, site.port() + 1, options);
  EXPECT_EQ(answer.status, 200) << answer.body << answer.closed;
  const std::string& text = answer.verified;
  EXPECT_NE(text.find("\"ZRB_VERSION\":\"1.54.0-"), std::string::npos) << text;
  EXPECT_NE(
      text.find("\"TOLBE_SIGNING_CERT_EXPIRATION_TIMESTAMP_SECONDS\":" + std::to_string(expiry)),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("\"KVR_API_LISTENER_CERTIFICATE_EXPIRATION_TIMESTAMP_SECONDS\":" +
                      std::to_string(expiry)),
            std::string::npos)
      << text;
  for (const char* absent :
       {"\"LOG\"", "CURRENT_USER_COUNT", "IO_LOG", "ACL_EXPIRATION", "ACL_UPDATE_PERIOD"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent << " in " << text;
  }
  stopDaemon(*daemon);
}

TEST_F(DaemonPortal, AKillWhileNewACLsArriveLeavesACacheTheNextStartReads) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto daemon = site.start();
    ASSERT_TRUE(daemon->waitUntilRunning()) << ::testing::PrintToString(daemon->lines());
    if (round > 0) {
      EXPECT_EQ(daemon->count("ERROR"), 0u) << ::testing::PrintToString(daemon->lines());
    }
    std::atomic<bool> stop{false};
    std::thread triggers([&] {
      while (!stop) sendToGateway(dir, identities, site.port() + 1, {});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1500));
    daemon->signal(SIGKILL);
    daemon->waitForExit();
    stop = true;
    triggers.join();
  }
  auto daemon = site.start();
  ASSERT_TRUE(daemon->waitUntilRunning());
  site.expectServed(1000, 3);
  stopDaemon(*daemon);
}

}  // namespace
}  // namespace zrb::core::testing
