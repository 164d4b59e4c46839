// The access decision on live extensions through the real handler: grants, ACL denials, static
// prohibitions (every loopback spelling, names that resolve to loopback), bad first messages,
// connect limits, and lookups that hang.

#include <gtest/gtest.h>

#include <thread>

#include "GatewayTestSupport.h"
#include "gateway/extension/TargetSpec.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::core::testing {
namespace {

class TargetAccessTest : public ::testing::Test {
 protected:
  // User 1 may reach only the first echo server at `kTargetAddress`. That narrow entry is what the
  // grant and denial test depends on.
  void SetUp() override {
    // User 0 may reach anything: whatever is refused below is refused by the static check.
    gateway_.handler().setACL(makeACL({
        {&gateway_.user(0), {{"any", {"*", {0}}}}},
        {&gateway_.user(1), {{"echo0", {kTargetAddress, {gateway_.echoPort(0)}}}}},
    }));
    // Most tests act as user 0 through this client.
    client_ = gateway_.connect(0);
    ASSERT_TRUE(client_->isConnected()) << client_->getError().message();
  }

  // Access log lines name users by the short id of their certificate key, so expected lines are
  // built from this.
  std::string user(std::size_t n) const {
    return io::QuarnUtil::shortKeyId(gateway_.user(n).certificate->getPublicKey());
  }

  Gateway gateway_;
  std::unique_ptr<testclient::TestClient> client_;
};

TEST_F(TargetAccessTest, EverySpellingOfTheGatewaysOwnAddressesIsProhibitedWithoutTheACL) {
  gateway_.resolver().set("rebind.test", {"192.0.2.1", "127.0.0.1"});
  gateway_.resolver().set("localhost", {"127.0.0.1", "::1"});
  gateway_.resolver().set("v6loop.test", {"::1"});
  const std::string port = std::to_string(gateway_.echoPort(0));
  // User 0's wildcard entry would allow all of these. Every refusal here therefore comes from the
  // static check, for literals, mapped forms and names that resolve to loopback.
  const char* hosts[] = {"127.0.0.1",       "127.1",        "0x7f.1",       "0x7F.0.0.1",
                         "127.0.0.3",       "2130706433",   "::1",          "::0:1",
                         "0:0:0:0:0:0:0:1", "::FFFF:127.0.0.1", "::ffff:7f00:1", "0.0.0.0",
                         "::",              "rebind.test",  "localhost",    "v6loop.test"};
  for (const char* host : hosts) {
    SCOPED_TRACE(host);
    LogCapture log;
    auto extension = client_->openExtension(std::string(host) + ":" + port);
    // A refused target ends the extension without any data reaching the client.
    EXPECT_TRUE(endsWithoutData(*client_, *extension));
    EXPECT_TRUE(log.waitFor("[access-logging] User [" + user(0) + "] requested '" + host + ":" +
                            port + "': access denied (prohibited statically)"));
    // A statically prohibited target skips the ACL entirely, so no grant line may appear.
    EXPECT_EQ(1u, log.count(std::string("Access to ") + host +
                            " is prohibited statically. ACL check skipped."));
    EXPECT_EQ(0u, log.count("access granted"));
  }
}

TEST_F(TargetAccessTest, GrantsAndDenialsFollowTheUsersEntry) {
  auto other = gateway_.connect(1);
  ASSERT_TRUE(other->isConnected());
  LogCapture log;
  const std::string echo0 = target(kTargetAddress, gateway_.echoPort(0));
  const std::string echo1 = target(kTargetAddress, gateway_.echoPort(1));

  auto granted = other->openExtension(echo0);
  expectEcho(*other, *granted, 100000, 7);
  // The grant is logged with the target text exactly as requested.
  EXPECT_TRUE(log.waitFor("[access-logging] User [" + user(1) + "] requested '" + echo0 +
                          "': access granted"));

  auto denied = other->openExtension(echo1);
  EXPECT_TRUE(endsWithoutData(*other, *denied));
  EXPECT_TRUE(log.waitFor("[access-logging] User [" + user(1) + "] requested '" + echo1 +
                          "': access denied (ACL)"));
  // A denial ends one extension, never the exchange.
  expectEcho(*other, *granted, 1000, 8);
  EXPECT_TRUE(other->exchange()->isAlive());
}

// The address that passed the check is the one connected to. A single resolver call proves no
// second lookup could return a different answer.
TEST_F(TargetAccessTest, ANameIsResolvedOnceAndOnlyItsCheckedAddressesAreConnected) {
  // A resolver that would answer loopback on a second lookup never gets asked again.
  gateway_.resolver().set("echo.test", {kTargetAddress});
  auto extension = client_->openExtension(target("echo.test", gateway_.echoPort(0)));
  expectEcho(*client_, *extension, 5000, 3);
  // One call per name, so the check and the connection share one lookup result.
  EXPECT_EQ(1u, gateway_.resolver().calls("echo.test"));
}

TEST_F(TargetAccessTest, BadFirstMessagesEndTheirExtensionOnly) {
  struct Case {
    std::string message;
    std::string logLine;
  };
  const std::string port = std::to_string(gateway_.echoPort(0));
  // Port 0 and 65536 lie outside 1..65535. A non-numeric extra field or an empty port fails in
  // `std::stoull`. Brackets are not stripped, so "[::1]" is looked up as a name and fails. A
  // 5000-byte message fails while it is being received.
  const Case cases[] = {
      {"127.0.0.2:0", "Error processing target message for user [%s]: Target port invalid: 0"},
      {"127.0.0.2:65536", "Target port invalid: 65536"},
      {":" + port, "Error processing target message for user [%s]: Hostname invalid: "},
      {"127.0.0.2:" + port + "|5|x", "Error processing target message for user [%s]: stoull"},
      {"127.0.0.2:", "Error processing target message for user [%s]: stoull"},
      // An IPv6 literal needs its port; this one is the gateway's own.
      {"::1:" + port, "requested '::1:" + port + "': access denied (prohibited statically)"},
      {"[::1]:" + port, "Error looking up host [::1] in prohibited address check"},
      {"bad\x01host\nx:" + port, "requested 'bad\\x01host\\x0ax:" + port + "': access granted"},
      {std::string(5000, 'h'), "Error receiving target message for user [%s]: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    LogCapture log;
    auto extension = client_->openExtension(c.message);
    EXPECT_TRUE(endsWithoutData(*client_, *extension));
    std::string expected = c.logLine;
    // `%s` in an expected line stands for user 0's key id.
    if (const auto at = expected.find("%s"); at != std::string::npos) {
      expected.replace(at, 2, user(0));
    }
    EXPECT_TRUE(log.waitFor(expected)) << expected;
    // Control characters from the client must appear in the log only as escapes such as `\x01`.
    for (const std::string& line : log.lines()) {
      EXPECT_EQ(std::string::npos, line.find("bad\x01")) << "raw control character logged";
    }
  }
  // An extra field larger than 32 bits still yields a working extension.
  auto extension = client_->openExtension(target(kTargetAddress, gateway_.echoPort(0)) + "|99999999999");
  expectEcho(*client_, *extension, 1000, 4);
}

// The connect limit comes from the message's extra field. The extension must stay open at least
// that long, and the failure is logged after access was granted.
TEST_F(TargetAccessTest, ATargetThatNeverAnswersFailsAtTheConnectLimit) {
  UnansweringTarget silent;
  LogCapture log;
  const std::string name = target(kTargetAddress, silent.port());
  // Longer than the default, so that a limit not taken from the message shows.
  const std::uint32_t limitMs = TargetSpec::kDefaultConnectTimeoutMs + 1000;
  const auto started = std::chrono::steady_clock::now();
  auto extension = client_->openExtension(name + "|" + std::to_string(limitMs));
  EXPECT_TRUE(endsWithoutData(*client_, *extension));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(limitMs));
  EXPECT_TRUE(log.waitFor("Connection to target '" + name + "' for user [" + user(0) +
                          "] failed: "));
  // Access is granted once; the failure happens at connect time, not during the access check.
  EXPECT_EQ(1u, log.count("access granted"));
}

TEST_F(TargetAccessTest, AHangingLookupStallsNoOtherTraffic) {
  gateway_.resolver().hang("slow.test");
  gateway_.resolver().set("slow.test", {kTargetAddress});
  auto other = gateway_.connect(1);
  ASSERT_TRUE(other->isConnected());
  // More lookups than the user may run at once: they all wait.
  std::vector<std::shared_ptr<quarn::io::IMultiplexExtension>> waiting;
  // Six lookups exceed what one user may run at once, so some stay queued and never reach the
  // resolver.
  for (int i = 0; i < 6; ++i) {
    waiting.push_back(client_->openExtension(target("slow.test", gateway_.echoPort(0))));
  }
  const auto until = std::chrono::steady_clock::now() + kWait;
  // Polls until the per-user number of lookups is held in the resolver, or until `kWait` runs out.
  while (gateway_.resolver().waiting() < FairLookupQueue::kDefaultRunningPerUser &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  // The resolver holds exactly the per-user limit; the rest wait in the queue, not in the
  // resolver.
  ASSERT_EQ(FairLookupQueue::kDefaultRunningPerUser, gateway_.resolver().waiting());
  // Literal targets, for this user and for another, need no lookup and get through while the names
  // hang.
  auto mine = client_->openExtension(target(kTargetAddress, gateway_.echoPort(1)));
  auto theirs = other->openExtension(target(kTargetAddress, gateway_.echoPort(0)));
  expectEcho(*client_, *mine, 300000, 5);
  expectEcho(*other, *theirs, 300000, 6);
  gateway_.resolver().release();
  // Once released, the held and queued lookups all finish and their extensions work.
  for (auto& extension : waiting) expectEcho(*client_, *extension, 1000, 9);
}

}  // namespace
}  // namespace zrb::core::testing
