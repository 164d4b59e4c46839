// zrb-gatewayd at its limit of open files: extensions whose target sockets cannot be made end
// with that error while the other clients' I/O goes on, the daemon lets go of its descriptors
// once the flooding users leave, serves a good client again and stops on SIGUSR1.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DaemonSite.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::core::testing {
namespace {

struct Descriptors {
  std::size_t count = 0;
  int highest = -1;
};

Descriptors descriptorsOf(pid_t pid) {
  Descriptors found;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    ++found.count;
    found.highest = std::max(found.highest, std::stoi(entry.path().filename().string()));
  }
  return found;
}

// Waits until the process holds at most `most` descriptors.
bool waitForDescriptorsAtMost(pid_t pid, std::size_t most) {
  const auto deadline = std::chrono::steady_clock::now() + kDaemonWait;
  while (descriptorsOf(pid).count > most) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(DaemonDescriptorLimit, AFloodThatExhaustsDescriptorsEndsItsExtensionsAndTheDaemonServesAgain) {
  DaemonSite site;
  site.writeConfig();
  auto daemon = site.start({}, site.writeACL("acl.json", {{0, {0}}, {1, {0}}}));
  ASSERT_TRUE(daemon->waitUntilRunning()) << ::testing::PrintToString(daemon->lines());
  // Both users connect before the limit: what runs out is the target sockets.
  auto holder = site.connect(0);
  auto flooder = site.connect(1);
  ASSERT_TRUE(holder->isConnected()) << holder->getError().message();
  ASSERT_TRUE(flooder->isConnected()) << flooder->getError().message();

  const Descriptors before = descriptorsOf(daemon->pid());
  ASSERT_GT(before.count, 0u);
  constexpr std::size_t kSpare = 24;
  rlimit limit{};
  ASSERT_EQ(::prlimit(daemon->pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
  // New descriptors take the lowest free numbers below the limit: about kSpare are left, a few
  // more when some open ones lie above it.
  limit.rlim_cur = static_cast<rlim_t>(before.count + kSpare);
  ASSERT_EQ(::prlimit(daemon->pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

  const auto failed = [&](std::size_t user) {
    return "' for user [" + io::QuarnUtil::shortKeyId(site.user(user).certificate->getPublicKey()) +
           "] failed: Too many open files";
  };
  // The first user holds more idle extensions than there are descriptors left...
  std::vector<std::shared_ptr<quarn::io::IMultiplexExtension>> held;
  for (std::size_t i = 0; i < kSpare + 8; ++i)
    held.push_back(holder->openExtension(site.target(0)));
  ASSERT_TRUE(daemon->waitForLine(failed(0)))
      << before.count << " descriptors before, the highest " << before.highest << "; "
      << descriptorsOf(daemon->pid()).count << " now\n"
      << ::testing::PrintToString(daemon->lines());
  // ...and every extension the second one opens meanwhile ends without an answer.
  constexpr std::size_t kRefused = 4;
  for (std::size_t i = 0; i < kRefused; ++i) {
    auto extension = flooder->openExtension(site.target(0));
    EXPECT_TRUE(endsWithoutData(*flooder, *extension));
  }
  EXPECT_TRUE(daemon->waitForLine(failed(1), kRefused));

  held.clear();
  holder->close();
  flooder->close();
  // Their client connections are gone too: a little above the count before leaves room for
  // descriptors the daemon opens on its own (an ACL update in flight).
  EXPECT_TRUE(waitForDescriptorsAtMost(daemon->pid(), before.count + 2))
      << descriptorsOf(daemon->pid()).count << " open, " << before.count << " before";
  site.expectServed(100000, 5);
  stopDaemon(*daemon);
}

}  // namespace
}  // namespace zrb::core::testing
