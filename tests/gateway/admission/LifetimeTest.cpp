// Nothing outlives its use: after thousands of extensions (relayed, refused, cut off) and the
// end of their exchanges, the registry is empty and no stream, exchange or extension is left.

#include <gtest/gtest.h>

#include <thread>

#include "GatewayTestSupport.h"

namespace zrb::core::testing {
namespace {

TEST(LifetimeTest, ThousandsOfExtensionsLeaveNothingBehind) {
  Gateway gateway;
  gateway.handler().setACL(gateway.defaultACL());
  constexpr int kRounds = 25;
  constexpr int kPerRound = 100;  // opened at once
  {
    auto alice = gateway.connect(0);
    auto bob = gateway.connect(1);
    ASSERT_TRUE(alice->isConnected());
    ASSERT_TRUE(bob->isConnected());
    const std::string echo0 = target(kTargetAddress, gateway.echoPort(0));
    const std::string echo1 = target(kTargetAddress, gateway.echoPort(1));
    for (int round = 0; round < kRounds; ++round) {
      std::vector<std::shared_ptr<quarn::io::IMultiplexExtension>> relayed, refused, dropped;
      for (int i = 0; i < kPerRound; ++i) {
        switch (i % 4) {
          case 0:
          case 1: relayed.push_back(alice->openExtension(i % 2 ? echo1 : echo0)); break;
          case 2: refused.push_back(bob->openExtension(echo1)); break;
          case 3: dropped.push_back(bob->openExtension(echo0)); break;
        }
      }
      for (auto& extension : relayed) {
        expectEcho(*alice, *extension, 2000, static_cast<unsigned>(round));
        extension->close();
      }
      for (auto& extension : refused) EXPECT_TRUE(endsWithoutData(*bob, *extension));
      // Reset by the client while the gateway connects or relays.
      for (auto& extension : dropped) extension->reset();
      if (HasFailure()) return;
    }
    alice->close();
    bob->close();
  }
  EXPECT_TRUE(gateway.waitUntilIdle());
  EXPECT_EQ(0u, gateway.handler().getPendingHandshakeCount());
}

TEST(LifetimeTest, ClosingTheExchangeEndsEveryRelayOfIt) {
  Gateway gateway;
  gateway.handler().setACL(gateway.defaultACL());
  auto alice = gateway.connect(0);
  std::vector<std::shared_ptr<quarn::io::IMultiplexExtension>> open;
  for (int i = 0; i < 50; ++i) {
    open.push_back(alice->openExtension(target(kTargetAddress, gateway.echoPort(i % 2))));
    expectEcho(*alice, *open.back(), 100, 1);
  }
  alice->close();
  open.clear();
  EXPECT_TRUE(gateway.waitUntilIdle());
}

}  // namespace
}  // namespace zrb::core::testing
