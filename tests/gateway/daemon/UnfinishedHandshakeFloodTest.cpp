// zrb-gatewayd under a flood of idle TCP connections that never start their TLS handshake, with
// an open-file limit far below the flood: a listed client is still admitted and served while the
// flood lasts, and the daemon lets go of the flood's descriptors once it leaves. A flood from
// several addresses that fills the cap on unfinished handshakes closes its own connections, not
// a client's that came before it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DaemonSite.h"

namespace zrb::core::testing {
namespace {

bool waitForDescriptorsAtMost(pid_t pid, std::size_t most) {
  const auto deadline = std::chrono::steady_clock::now() + kDaemonWait;
  while (descriptorCount(pid) > most) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// An idle TCP connection to the daemon's client port that sends nothing, from `source` when
// given; -1 when it failed.
int openIdleConnection(std::uint16_t port, const char* source = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (source != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &endpoint.sin_addr);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the daemon has closed the connection (an end of stream or a reset is waiting).
bool closedByPeer(int fd) {
  pollfd entry{fd, POLLIN, 0};
  if (::poll(&entry, 1, 0) <= 0) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST(DaemonUnfinishedHandshakes, IdleConnectionsBeyondTheOpenFileLimitLeaveAListedClientServed) {
  DaemonSite site;
  site.writeConfig();
  auto daemon = site.start({}, site.writeACL("acl.json", {{0, {0}}}));
  ASSERT_TRUE(daemon->waitUntilRunning()) << ::testing::PrintToString(daemon->lines());
  EXPECT_TRUE(daemon->waitForLine("Open-file limit: "));
  const std::size_t before = descriptorCount(daemon->pid());

  constexpr rlim_t kLimit = 256;
  ASSERT_LT(before + 64, kLimit);
  const rlimit limit{kLimit, kLimit};
  ASSERT_EQ(::prlimit(daemon->pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

  // More idle connections than the daemon could ever hold at once.
  std::vector<int> idle;
  for (rlim_t i = 0; i < kLimit + 200; ++i) {
    const int fd = openIdleConnection(site.port());
    ASSERT_GE(fd, 0) << "connection " << i;
    idle.push_back(fd);
  }
  // The daemon closes the oldest of them as newer ones come, past its cap on one address.
  const auto deadline = std::chrono::steady_clock::now() + kDaemonWait;
  std::size_t closed = 0;
  while (closed < kLimit && std::chrono::steady_clock::now() < deadline) {
    closed = static_cast<std::size_t>(std::count_if(idle.begin(), idle.end(), closedByPeer));
    if (closed < kLimit) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(closed, kLimit) << descriptorCount(daemon->pid()) << " descriptors open";

  // While the rest of the flood is held, a listed client gets its turn.
  site.expectServed(100000, 7);

  for (const int fd : idle) ::close(fd);
  EXPECT_TRUE(waitForDescriptorsAtMost(daemon->pid(), before))
      << descriptorCount(daemon->pid()) << " open, " << before << " at start";
  stopDaemon(*daemon);
}

TEST(DaemonUnfinishedHandshakes, AFloodFromSeveralAddressesClosesItsOwnConnectionsFirst) {
  DaemonSite site;
  site.writeConfig();
  auto daemon = site.start({}, site.writeACL("acl.json", {{0, {0}}}));
  ASSERT_TRUE(daemon->waitUntilRunning()) << ::testing::PrintToString(daemon->lines());
  const std::size_t before = descriptorCount(daemon->pid());

  // A client's connection, in the middle of its handshake as far as the daemon can tell...
  const int client = openIdleConnection(site.port(), "127.0.0.20");
  ASSERT_GE(client, 0);
  // ...then, from nine other addresses, each at its cap of 64, more than the 512 in all that may
  // be unfinished at once.
  constexpr std::size_t kSources = 9;
  constexpr std::size_t kPerSource = 64;
  constexpr std::size_t kOverall = 512;
  std::vector<int> flood;
  for (std::size_t source = 0; source < kSources; ++source) {
    const std::string address = "127.0.0." + std::to_string(30 + source);
    for (std::size_t i = 0; i < kPerSource; ++i) {
      const int fd = openIdleConnection(site.port(), address.c_str());
      ASSERT_GE(fd, 0) << address << " connection " << i;
      flood.push_back(fd);
    }
  }
  // Every connection past the cap closes one of the flood's.
  const std::size_t excess = kSources * kPerSource + 1 - kOverall;
  const auto deadline = std::chrono::steady_clock::now() + kDaemonWait;
  std::size_t closed = 0;
  while (closed < excess && std::chrono::steady_clock::now() < deadline) {
    closed = static_cast<std::size_t>(std::count_if(flood.begin(), flood.end(), closedByPeer));
    if (closed < excess) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(closed, excess);
  EXPECT_FALSE(closedByPeer(client)) << "the client's connection was closed for the flood";

  ::close(client);
  for (const int fd : flood) ::close(fd);
  EXPECT_TRUE(waitForDescriptorsAtMost(daemon->pid(), before))
      << descriptorCount(daemon->pid()) << " open, " << before << " at start";
  stopDaemon(*daemon);
}

}  // namespace
}  // namespace zrb::core::testing
