// zrb-gatewayd's portal-facing endpoint against peers that finish the TLS handshake and then hold
// the connection (tests/tools/tls-holder, Python's OpenSSL): bytes beneath TLS that never make a
// request are cut at the request's time limit from the end of the handshake, and connections past
// their handshake beyond the caps (per source address, in total) are refused, so that a flood from
// one address cannot take the descriptors a listed client needs.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DaemonSite.h"
#include "TlsHolder.h"

namespace zrb::core::testing {
namespace {

std::size_t countOf(const std::string& status, char state) {
  return static_cast<std::size_t>(std::count(status.begin(), status.end(), state));
}

TEST(DaemonPortalConnections, BytesThatNeverMakeARequestAreCutAtTheLimitFromTheHandshake) {
  DaemonSite site;
  site.writeConfig({{"KVRReadWriteTimeoutInMilliseconds", "3000"}});
  auto daemon = site.start();
  ASSERT_TRUE(daemon->waitUntilRunning());
  // A byte of one TLS record every second: each socket wait ends well within its 3000 ms, and
  // no plaintext byte ever arrives.
  TlsHolder holder(site.path(), static_cast<std::uint16_t>(site.port() + 1), {"127.0.0.1"}, 1.0);
  const std::string status = holder.waitFor('c', 1, kDaemonWait);
  EXPECT_EQ(status, "c");
  EXPECT_TRUE(daemon->waitForLine(
      "Error on read KVR request: request not complete within 3000 ms of its start"))
      << ::testing::PrintToString(daemon->texts());
  stopDaemon(*daemon);
}

TEST(DaemonPortalConnections, AFloodFromOneAddressPastItsHandshakesLeavesAListedClientServed) {
  DaemonSite site;
  site.writeConfig();
  auto daemon = site.start({}, site.writeACL("acl.json", {{0, {0}}}));
  ASSERT_TRUE(daemon->waitUntilRunning()) << ::testing::PrintToString(daemon->lines());
  EXPECT_TRUE(daemon->waitForLine("Portal connection limit: 16 per source, 64 in total"));
  constexpr std::size_t kSpare = 60;
  ASSERT_TRUE(limitOpenFilesToSpare(daemon->pid(), kSpare));

  // More connections from one address than the daemon has descriptors left, each dripping a
  // record that never ends (within the socket's limit of each wait).
  constexpr std::size_t kFlood = kSpare + 20;
  constexpr std::size_t kPerSource = 16;
  TlsHolder flood(site.path(), static_cast<std::uint16_t>(site.port() + 1),
                  std::vector<std::string>(kFlood, "127.0.0.1"), 2.0);
  const std::string status = flood.waitFor('c', kFlood - kPerSource, kDaemonWait);
  EXPECT_EQ(countOf(status, 'f'), 0u) << status;
  EXPECT_GE(countOf(status, 'c'), kFlood - kPerSource) << status;
  EXPECT_TRUE(daemon->waitForLine(
      "Portal connection from 127.0.0.1 refused: portal connection limit reached (16 per source)"))
      << ::testing::PrintToString(daemon->texts());
  // Once per interval, not once per connection.
  EXPECT_LT(daemon->count("portal connection limit reached"), kFlood - kPerSource);

  // While the rest of the flood is held, a listed client gets its turn.
  site.expectServed(100000, 11);
  stopDaemon(*daemon);
}

TEST(DaemonPortalConnections, TheTotalCapCountsEverySource) {
  DaemonSite site;
  site.writeConfig({{"maximumPortalConnections", "3"}, {"maximumPortalConnectionsPerSource", "2"}});
  auto daemon = site.start();
  ASSERT_TRUE(daemon->waitUntilRunning());
  EXPECT_TRUE(daemon->waitForLine("Portal connection limit: 2 per source, 3 in total"));
  // Three from one address (one past its cap), then two more addresses: the total takes three.
  TlsHolder holder(site.path(), static_cast<std::uint16_t>(site.port() + 1),
                   {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.6", "127.0.0.7"});
  const std::string status = holder.waitFor('c', 2, kDaemonWait);
  EXPECT_EQ(countOf(status, 'c'), 2u) << status;
  EXPECT_EQ(countOf(status, 'o'), 3u) << status;
  EXPECT_LE(countOf(status.substr(0, 3), 'o'), 2u) << status;
  EXPECT_TRUE(daemon->waitForLine("refused: portal connection limit reached ("))
      << ::testing::PrintToString(daemon->texts());
  stopDaemon(*daemon);
}

}  // namespace
}  // namespace zrb::core::testing
