// zrb-gatewayd started at a small open-file limit: one user who opens far more extensions than
// the daemon has target slots gets its share of them and no more, and another user's extensions
// are still served.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DaemonSite.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::core::testing {
namespace {

using Extension = std::shared_ptr<quarn::io::IMultiplexExtension>;

// Opens an extension to the echo target and tells whether the daemon serves it (a few bytes come
// back) or refuses it (it ends without any); every extension is decided before the next opens.
bool openAndTry(testclient::TestClient& client, const std::string& target,
                std::vector<Extension>& into) {
  into.push_back(client.openExtension(target));
  auto& stream = *into.back()->getStream();
  if (client.writeAll(stream, testclient::patternBytes(16, 1))) return false;
  const auto echoed = client.readExactly(stream, 16);
  return !echoed.error && echoed.bytes.size() == 16;
}

TEST(DaemonTargetShare, OneUsersExtensionsPastItsShareLeaveAnotherUserServed) {
  DaemonSite site;
  site.writeConfig();
  // Below the reserve for everything else: half of it for targets (200), a quarter of that per
  // user.
  constexpr std::uint64_t kOpenFiles = 400;
  constexpr std::size_t kTotal = 200;
  constexpr std::size_t kPerUser = 50;
  auto daemon = site.start({}, site.writeACL("acl.json", {{0, {0}}, {1, {0}}}), {}, kOpenFiles);
  ASSERT_TRUE(daemon->waitUntilRunning()) << ::testing::PrintToString(daemon->lines());
  EXPECT_TRUE(daemon->waitForLine("Open-file limit: " + std::to_string(kOpenFiles)))
      << ::testing::PrintToString(daemon->lines());
  EXPECT_TRUE(daemon->waitForLine("Target connection limit: " + std::to_string(kPerUser) +
                                  " per user, " + std::to_string(kTotal) + " in total"))
      << ::testing::PrintToString(daemon->lines());

  // One user opens more extensions than the whole total and leaves them open: its share is
  // served, the rest refused.
  auto flooder = site.connect(0);
  ASSERT_TRUE(flooder->isConnected()) << flooder->getError().message();
  std::vector<Extension> held;
  std::size_t served = 0;
  for (std::size_t i = 0; i < kTotal + 10; ++i) {
    if (openAndTry(*flooder, site.target(0), held)) ++served;
  }
  EXPECT_EQ(kPerUser, served);
  EXPECT_TRUE(daemon->waitForLine("target connection limit reached (" + std::to_string(kPerUser) +
                                  " per user)"))
      << ::testing::PrintToString(daemon->lines());

  // Meanwhile every extension of another user is served.
  auto other = site.connect(1);
  ASSERT_TRUE(other->isConnected()) << other->getError().message();
  std::vector<Extension> theirs;
  std::size_t otherServed = 0;
  for (std::size_t i = 0; i < 20; ++i) {
    if (openAndTry(*other, site.target(0), theirs)) ++otherServed;
  }
  EXPECT_EQ(20u, otherServed);

  held.clear();
  theirs.clear();
  flooder->close();
  other->close();
  stopDaemon(*daemon);
}

}  // namespace
}  // namespace zrb::core::testing
