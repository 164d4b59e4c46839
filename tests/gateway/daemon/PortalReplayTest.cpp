// zrb-gatewayd as a process with the fake portal: a signed request that one run of the daemon
// accepted is refused by the next run within the same five minutes, with the error document of
// any replay, while fresh requests are served at once after the restart.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "DaemonSite.h"

namespace zrb::core::testing {
namespace {

const boost::json::value kErrorDocument =
    boost::json::parse(R"({"error":{"code":401,"message":"Unable to parse JSON main object"}})");

boost::json::value parsed(const std::string& text) {
  boost::system::error_code error;
  return boost::json::parse(text, error);
}

TEST(DaemonPortalReplay, ARequestAcceptedBeforeARestartIsRefusedAfterIt) {
  const TempDir dir;
  const PortalIdentities identities(dir);
  DaemonSite site(&identities);
  FakePortal portal(dir, identities);
  portal.answer(
      "{\"acls\": " + singleRuleAcls(userKey(site.user(0)), kTargetHost, site.echoPort(0)) + "}");
  site.writeConfig({{"KVRUrl", "\"" + portal.url() + "\""}});

  SendOptions first;
  first.saveEnvelope = dir.file("trigger.jws");
  {
    auto daemon = site.start();
    ASSERT_TRUE(daemon->waitUntilRunning()) << ::testing::PrintToString(daemon->lines());
    const EndpointAnswer answer = sendToGateway(dir, identities, site.port() + 1, first);
    EXPECT_EQ(answer.status, 200) << answer.body << answer.closed;
    stopDaemon(*daemon);
  }
  auto daemon = site.start();
  ASSERT_TRUE(daemon->waitUntilRunning()) << ::testing::PrintToString(daemon->lines());
  SendOptions replay;
  replay.bodyFile = first.saveEnvelope;
  const EndpointAnswer refused = sendToGateway(dir, identities, site.port() + 1, replay);
  EXPECT_EQ(refused.status, 400) << refused.body << refused.closed;
  EXPECT_EQ(parsed(refused.verified), kErrorDocument) << refused.verified;
  EXPECT_EQ(daemon->count("signed request was already accepted"), 1u)
      << ::testing::PrintToString(daemon->lines());

  // Fresh requests, one signed as by a portal whose clock lags ours, are served.
  for (const std::int64_t offset : {0, -60000}) {
    SCOPED_TRACE(offset);
    SendOptions fresh;
    fresh.sigtOffsetMs = offset;
    const EndpointAnswer answer = sendToGateway(dir, identities, site.port() + 1, fresh);
    EXPECT_EQ(answer.status, 200) << answer.body << answer.closed;
    EXPECT_NE(answer.verified.find("\"success\":true"), std::string::npos) << answer.verified;
  }
  EXPECT_EQ(daemon->count("Cannot read the portal requests accepted before"), 0u);
  stopDaemon(*daemon);
}

}  // namespace
}  // namespace zrb::core::testing
