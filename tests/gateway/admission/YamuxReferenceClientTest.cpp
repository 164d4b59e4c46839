// The independent reference client (Debian's hashicorp/yamux, tests/tools/yamux-peer) reaches an
// echo target through the real handler, many extensions at once.

#include <gtest/gtest.h>
#include <unistd.h>

#include "GatewayTestSupport.h"
#include "support/RequiredPeer.h"

namespace zrb::core::testing {
namespace {

// Runs the reference client for `user` against `target` and returns its exit status.
int runReferenceClient(const Gateway& gateway, std::size_t user, const std::string& target,
                       int streams, int bytes, std::string* output) {
  return quarn::secureio::testing::runProgram(
      {ZRB_YAMUX_PEER, "client", "-addr", "127.0.0.1:" + std::to_string(gateway.port()), "-cert",
       gateway.user(user).certificatePath, "-key", gateway.user(user).keyPath, "-server-pin",
       gateway.gatewayIdentity().certificatePath, "-streams", std::to_string(streams), "-bytes",
       std::to_string(bytes), "-first", target, "-timeout", "60s"},
      output, std::chrono::seconds(90));
}

TEST(YamuxReferenceClientTest, ManyConcurrentExtensionsReachTheEchoTarget) {
  ZRB_REQUIRE_PEER(zrb::testing::executableFound(ZRB_YAMUX_PEER),
                   "the Go yamux peer (built only where go is found)");
  Gateway gateway;
  gateway.handler().setACL(gateway.defaultACL());
  LogCapture log;
  std::string output;
  EXPECT_EQ(0, runReferenceClient(gateway, 0, target(kTargetAddress, gateway.echoPort(1)), 64,
                                  300000, &output))
      << output;
  EXPECT_EQ(64u, log.count("access granted"));
  EXPECT_TRUE(gateway.waitUntilIdle());
}

TEST(YamuxReferenceClientTest, ARefusedTargetEndsOnlyItsStreams) {
  ZRB_REQUIRE_PEER(zrb::testing::executableFound(ZRB_YAMUX_PEER),
                   "the Go yamux peer (built only where go is found)");
  Gateway gateway;
  gateway.handler().setACL(gateway.defaultACL());
  LogCapture log;
  std::string output;
  // User 1 may not reach the second echo target: every stream ends without its echo.
  EXPECT_EQ(1, runReferenceClient(gateway, 1, target(kTargetAddress, gateway.echoPort(1)), 4,
                                  1000, &output))
      << output;
  EXPECT_EQ(4u, log.count("access denied (ACL)"));
}

}  // namespace
}  // namespace zrb::core::testing
