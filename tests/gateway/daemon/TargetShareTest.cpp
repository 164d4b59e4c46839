// zrb-gatewayd started at a small open-file limit: one user who opens far more extensions than
// the daemon has target slots gets its share of them and no more, and another user's extensions
// are still served; and a user who drops extensions to a target that does not read cannot open
// new ones while the daemon still holds the old ones' descriptors.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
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

// The descriptors of process `pid` that are TCP sockets connected to 127.0.0.2:`port`.
std::size_t socketsOfTo(pid_t pid, std::uint16_t port) {
  const std::string proc = "/proc/" + std::to_string(pid);
  // 127.0.0.2 as the kernel writes it (the address in host order on a little-endian machine).
  char remote[32];
  std::snprintf(remote, sizeof remote, "0200007F:%04X", port);
  std::set<std::string> inodes;
  std::ifstream table(proc + "/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> peer >> state >> queues >> timer >> retransmits >> uid >> timeout >>
        inode;
    if (peer == remote) inodes.insert("socket:[" + inode + "]");
  }
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", error)) {
    char target[64] = {};
    const ssize_t length = ::readlink(entry.path().c_str(), target, sizeof target - 1);
    if (length > 0 && inodes.count(std::string(target, static_cast<std::size_t>(length))) != 0) {
      ++count;
    }
  }
  return count;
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

TEST(DaemonTargetShare,
     DroppedExtensionsToATargetThatDoesNotReadKeepTheirSlotsWhileTheirSocketsLinger) {
  StalledTarget stalled;
  DaemonSite site;
  site.writeConfig();
  constexpr std::uint64_t kOpenFiles = 400;
  constexpr std::size_t kPerUser = 50;
  const std::string acl = site.file("stalled-acl.json");
  {
    // The stalled target, granted to user 0 in the portal's response form.
    std::ifstream in(site.writeACL("acl.json", {{0, {0}}}));
    std::stringstream text;
    text << in.rdbuf();
    std::string json = text.str();
    const std::string echo = "[" + std::to_string(site.echoPort(0)) + "]";
    const auto at = json.find(echo);
    ASSERT_NE(at, std::string::npos) << json;
    json.replace(at, echo.size(), "[" + std::to_string(stalled.port()) + "]");
    std::ofstream(acl) << json;
  }
  auto daemon = site.start({}, acl, {}, kOpenFiles);
  ASSERT_TRUE(daemon->waitUntilRunning()) << ::testing::PrintToString(daemon->lines());
  ASSERT_TRUE(
      daemon->waitForLine("Target connection limit: " + std::to_string(kPerUser) + " per user"))
      << ::testing::PrintToString(daemon->lines());

  auto client = site.connect(0);
  ASSERT_TRUE(client->isConnected()) << client->getError().message();
  const std::string stuck = std::string(kTargetHost) + ":" + std::to_string(stalled.port());
  // The user's whole share, each extension with more bytes than the target will ever take.
  std::vector<Extension> first;
  for (std::size_t i = 0; i < kPerUser; ++i) {
    first.push_back(client->openExtension(stuck));
    client->send(*first.back()->getStream(), testclient::patternBytes(4 << 20, 1));
  }
  ASSERT_TRUE(waitUntil([&] { return socketsOfTo(daemon->pid(), stalled.port()) == kPerUser; },
                        kDaemonWait))
      << socketsOfTo(daemon->pid(), stalled.port()) << " target sockets";

  // Dropped by the client, they go at once in the daemon, but their sockets linger in a graceful
  // close: the user's new extensions get no slot while the daemon still holds those
  // descriptors. Until each new one is decided (one refused, which is logged, or all connected
  // once the old sockets are closed), the daemon never holds more target sockets than the cap.
  for (auto& extension : first) extension->reset();
  first.clear();
  std::vector<Extension> second;
  for (std::size_t i = 0; i < kPerUser; ++i) {
    second.push_back(client->openExtension(stuck));
    client->send(*second.back()->getStream(), testclient::patternBytes(4 << 20, 2));
  }
  std::size_t most = 0;
  EXPECT_TRUE(waitUntil(
      [&] {
        most = std::max(most, socketsOfTo(daemon->pid(), stalled.port()));
        return daemon->count("target connection limit reached") > 0 ||
               stalled.accepted() == 2 * kPerUser;
      },
      3 * kDaemonWait));
  most = std::max(most, socketsOfTo(daemon->pid(), stalled.port()));
  EXPECT_LE(most, kPerUser) << "target sockets held at once; " << stalled.accepted()
                            << " accepted in all";

  second.clear();
  client->close();
  stopDaemon(*daemon);
}

}  // namespace
}  // namespace zrb::core::testing
