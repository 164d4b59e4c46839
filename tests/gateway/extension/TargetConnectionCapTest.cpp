// The target connection caps on live extensions through the real handler: extensions past a
// user's cap or past the total are refused as a failed connect is, other users and the open
// extensions go on, closed extensions and ended exchanges give their slots back (once their
// target descriptors are closed, not before), and the refusals make one log line per interval,
// not one each.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "GatewayTestSupport.h"
#include "gateway/extension/TargetSpec.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::core::testing {
namespace {

using Extensions = std::vector<std::shared_ptr<quarn::io::IMultiplexExtension>>;

constexpr std::size_t kPerUser = 3;
constexpr std::size_t kTotal = 5;
constexpr const char* kSummary = "target connection limit reached";

TargetConnectionLimit::Limits smallLimits() {
  TargetConnectionLimit::Limits limits;
  limits.maximumPerUser = kPerUser;
  limits.maximumTotal = kTotal;
  // Longer than any run of this test: only the first refusal is reported.
  limits.refusalReportInterval = std::chrono::hours(1);
  return limits;
}

class TargetConnectionCapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gateway_.handler().setACL(gateway_.defaultACL());
    echo_ = target(kTargetAddress, gateway_.echoPort(0));
  }

  std::string user(std::size_t n) const {
    return io::QuarnUtil::shortKeyId(gateway_.user(n).certificate->getPublicKey());
  }
  const TargetConnectionLimit& limit() { return gateway_.handler().getTargetConnectionLimit(); }

  // Opens `count` extensions to the echo target and checks that each relays.
  void openServed(testclient::TestClient& client, std::size_t count, Extensions& into) {
    for (std::size_t i = 0; i < count; ++i) {
      into.push_back(client.openExtension(echo_));
      expectEcho(client, *into.back(), 1000, static_cast<unsigned>(into.size()));
    }
  }
  // Opens `count` extensions to the echo target and checks that each is refused.
  void openRefused(testclient::TestClient& client, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      auto extension = client.openExtension(echo_);
      EXPECT_TRUE(endsWithoutData(client, *extension));
    }
  }

  Gateway gateway_{nullptr, smallLimits()};
  std::string echo_;
};

TEST_F(TargetConnectionCapTest, ExtensionsPastACapAreRefusedAndClosedOnesGiveTheirSlotsBack) {
  LogCapture log;
  auto first = gateway_.connect(0);
  ASSERT_TRUE(first->isConnected()) << first->getError().message();
  Extensions mine;
  openServed(*first, kPerUser, mine);

  // Past the user's cap: refused like a failed connect, after the access line of each.
  openRefused(*first, 4);
  EXPECT_EQ(1u, log.count("Connection to target '" + echo_ + "' for user [" + user(0) +
                          "] failed: " + kSummary +
                          " (3 per user), 1 refused since the last "
                          "report"));
  EXPECT_EQ(kPerUser + 4, log.count("[access-logging] User [" + user(0) + "] requested '" + echo_ +
                                    "': access granted"));
  // The refusals end their own extensions only.
  for (auto& extension : mine) expectEcho(*first, *extension, 5000, 11);

  // A second user gets what the total leaves, and no more.
  auto second = gateway_.connect(1);
  ASSERT_TRUE(second->isConnected()) << second->getError().message();
  Extensions theirs;
  openServed(*second, kTotal - kPerUser, theirs);
  openRefused(*second, 1);
  EXPECT_EQ(kTotal, limit().openInTotal());

  // A closed extension gives its slot back, and the next one of that user is served.
  mine.front()->getStream()->close();
  ASSERT_TRUE(waitUntil([&] { return limit().openFor(user(0)) == kPerUser - 1; }));
  openServed(*first, 1, mine);

  // An ended exchange gives all of its slots back.
  second->close();
  ASSERT_TRUE(waitUntil([&] { return limit().openFor(user(1)) == 0; }));
  auto third = gateway_.connect(1);
  ASSERT_TRUE(third->isConnected()) << third->getError().message();
  openServed(*third, kTotal - kPerUser, theirs);

  // One line for every refusal of the interval, whoever was refused.
  EXPECT_EQ(1u, log.count(kSummary));
  first->close();
  third->close();
  EXPECT_TRUE(gateway_.waitUntilIdle());
  EXPECT_TRUE(waitUntil([&] { return limit().openInTotal() == 0; }));
}

TEST_F(TargetConnectionCapTest, AConnectThatFailsGivesItsSlotBack) {
  gateway_.handler().setACL(makeACL({{&gateway_.user(0), {{"any", {"*", {0}}}}}}));
  auto client = gateway_.connect(0);
  ASSERT_TRUE(client->isConnected()) << client->getError().message();
  UnansweringTarget unanswering;
  const std::string slow = target(kTargetAddress, unanswering.port());
  LogCapture log;
  // More connects that time out than the cap: each gives its slot back. The first asks for
  // longer than the default and holds its slot that long; the others end soon.
  const std::uint32_t longLimitMs = TargetSpec::kDefaultConnectTimeoutMs + 1000;
  for (std::size_t i = 0; i < kPerUser + 2; ++i) {
    const std::uint32_t limitMs = i == 0 ? longLimitMs : 100;
    const auto started = std::chrono::steady_clock::now();
    auto extension = client->openExtension(slow + "|" + std::to_string(limitMs));
    EXPECT_TRUE(endsWithoutData(*client, *extension));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(limitMs));
  }
  EXPECT_EQ(0u, log.count(kSummary));
  ASSERT_TRUE(waitUntil([&] { return limit().openInTotal() == 0; }));
  Extensions served;
  openServed(*client, kPerUser, served);
}

TEST_F(TargetConnectionCapTest, ASlotIsHeldUntilItsTargetDescriptorIsReallyClosed) {
  StalledTarget stalled;
  const std::string stuck = target(kTargetAddress, stalled.port());
  gateway_.handler().setACL(
      makeACL({{&gateway_.user(0), {{"stalled", {kTargetAddress, {stalled.port()}}}}}}));
  auto client = gateway_.connect(0);
  ASSERT_TRUE(client->isConnected()) << client->getError().message();
  // Extensions at the user's cap, each with more bytes than the target will ever take: their
  // target sockets cannot finish a graceful close for a long while.
  Extensions mine;
  for (std::size_t i = 0; i < kPerUser; ++i) {
    mine.push_back(client->openExtension(stuck));
    client->send(*mine.back()->getStream(), testclient::patternBytes(4 << 20, 1));
  }
  ASSERT_TRUE(waitUntil([&] { return stalled.accepted() == kPerUser; }));
  ASSERT_TRUE(waitUntil([&] { return stalled.unreadBytes() > 0; }));
  EXPECT_EQ(kPerUser, limit().openFor(user(0)));

  EXPECT_EQ(kPerUser, socketsConnectedTo(stalled.port()));

  // The client drops them: the extensions and their connections go at once, the target sockets
  // linger in their graceful close. Every slot comes back, but only once the gateway's
  // descriptor is closed, never while it still holds it.
  for (auto& extension : mine) extension->reset();
  mine.clear();
  ASSERT_TRUE(waitUntil([&] { return limit().openFor(user(0)) < kPerUser; }));
  EXPECT_LE(socketsConnectedTo(stalled.port()), limit().openFor(user(0)));
  ASSERT_TRUE(waitUntil([&] { return limit().openFor(user(0)) == 0; }));
  EXPECT_EQ(0u, socketsConnectedTo(stalled.port()))
      << "slots given back while their target descriptors were still open";
}

}  // namespace
}  // namespace zrb::core::testing
