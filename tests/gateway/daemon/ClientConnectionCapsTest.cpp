// zrb-gatewayd's caps on live client connections, per user and in total: one listed key that
// opens many mutual-TLS sessions and leaves them idle gets no more than its share, with the
// open-file limit set low, so that another listed user is still served; past a cap a new
// connection is closed after its handshake and the refusals are logged once per interval, not
// once per connection.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DaemonSite.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::core::testing {
namespace {

using testclient::TestClient;

std::size_t endedCount(const std::vector<std::unique_ptr<TestClient>>& clients) {
  std::size_t ended = 0;
  for (const auto& client : clients) {
    if (!client->isConnected() || !client->exchange()->isAlive()) ++ended;
  }
  return ended;
}

// Waits until `count` of the clients' exchanges have ended (the gateway closed them).
bool waitForEnded(const std::vector<std::unique_ptr<TestClient>>& clients, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + kDaemonWait;
  while (endedCount(clients) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(DaemonClientConnections, OneKeysIdleSessionsLeaveAnotherListedUserServed) {
  DaemonSite site;
  site.writeConfig();
  auto daemon = site.start({}, site.writeACL("acl.json", {{0, {0}}, {1, {0}}}));
  ASSERT_TRUE(daemon->waitUntilRunning()) << ::testing::PrintToString(daemon->lines());
  EXPECT_TRUE(daemon->waitForLine("Client connection limit: 32 per user, "));
  constexpr std::size_t kSpare = 60;
  ASSERT_TRUE(limitOpenFilesToSpare(daemon->pid(), kSpare));

  // More sessions of one key than the daemon has descriptors left.
  constexpr std::size_t kSessions = kSpare + 10;
  constexpr std::size_t kPerUser = 32;
  std::vector<std::unique_ptr<TestClient>> sessions;
  for (std::size_t i = 0; i < kSessions; ++i) {
    sessions.push_back(site.connect(1));
    ASSERT_TRUE(sessions.back()->isConnected())
        << "session " << i << ": " << sessions.back()->getError().message() << "; "
        << descriptorCount(daemon->pid()) << " descriptors open";
  }
  // Those past the user's cap are closed after their handshake; the rest stay.
  EXPECT_TRUE(waitForEnded(sessions, kSessions - kPerUser)) << endedCount(sessions);
  EXPECT_EQ(endedCount(sessions), kSessions - kPerUser);
  const std::string user = io::QuarnUtil::shortKeyId(site.user(1).certificate->getPublicKey());
  EXPECT_TRUE(daemon->waitForLine("Connection of user [" + user +
                                  "] refused: client connection limit reached (32 per user)"))
      << ::testing::PrintToString(daemon->texts());
  EXPECT_LT(daemon->count("client connection limit reached"), kSessions - kPerUser);

  // Another listed user is served meanwhile.
  site.expectServed(100000, 13);
  sessions.clear();
  stopDaemon(*daemon);
}

TEST(DaemonClientConnections, TheTotalCapCountsEveryUser) {
  DaemonSite site;
  site.writeConfig({{"maximumClientConnections", "3"}, {"maximumClientConnectionsPerUser", "2"}});
  auto daemon = site.start({}, site.writeACL("acl.json", {{0, {0}}, {1, {0}}}));
  ASSERT_TRUE(daemon->waitUntilRunning()) << ::testing::PrintToString(daemon->lines());
  EXPECT_TRUE(daemon->waitForLine("Client connection limit: 2 per user, 3 in total"));
  std::vector<std::unique_ptr<TestClient>> sessions;
  for (const std::size_t user : {0, 0, 1, 1}) {
    sessions.push_back(site.connect(user));
    ASSERT_TRUE(sessions.back()->isConnected()) << sessions.back()->getError().message();
  }
  // One of the second user's finds the total full: it alone ends.
  EXPECT_TRUE(waitForEnded(sessions, 1));
  EXPECT_EQ(endedCount(sessions), 1u);
  EXPECT_TRUE(sessions[0]->exchange()->isAlive());
  EXPECT_TRUE(sessions[1]->exchange()->isAlive());
  EXPECT_TRUE(daemon->waitForLine("refused: client connection limit reached (3 in total)"))
      << ::testing::PrintToString(daemon->texts());
  // The admitted ones are served.
  auto extension = sessions[0]->openExtension(site.target(0));
  expectEcho(*sessions[0], *extension, 1000, 17);
  sessions.clear();
  stopDaemon(*daemon);
}

}  // namespace
}  // namespace zrb::core::testing
