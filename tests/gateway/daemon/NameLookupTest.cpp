// zrb-gatewayd as a process: a target name that the user's ACL refuses is denied for the ACL
// without the daemon looking it up (no lookup error in its log for a name that cannot be
// resolved), while the user's allowed target is served on the same exchange; and with a name
// server that never answers, a user's lookups fail at their deadline while another user's name
// from the hosts file is served at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>

#include "DaemonSite.h"
#include "gateway/extension/FairLookupQueue.h"
#include "gateway/extension/ProhibitedAddressManager.h"
#include "shared/io/QuarnUtil.h"
#include "support/SilentDnsServer.h"

namespace zrb::core::testing {
namespace {

TEST(DaemonNameLookup, ANameTheACLRefusesIsNeverLookedUp) {
  DaemonSite site;
  site.writeConfig();
  auto daemon = site.start({"-a"}, site.writeACL("acl.json", {{0, {0}}}));
  ASSERT_TRUE(daemon->waitUntilRunning()) << ::testing::PrintToString(daemon->lines());
  auto alice = site.connect(0);
  ASSERT_TRUE(alice->isConnected()) << alice->getError().message();
  for (const std::string host : {"secret-data.nowhere.invalid", "intranet.invalid"}) {
    SCOPED_TRACE(host);
    auto denied = alice->openExtension(host + ":" + std::to_string(site.echoPort(0)));
    EXPECT_TRUE(endsWithoutData(*alice, *denied));
    EXPECT_TRUE(daemon->waitForLine("requested '" + host + ":" + std::to_string(site.echoPort(0)) +
                                    "': access denied (ACL)"));
  }
  auto granted = alice->openExtension(site.target(0));
  expectEcho(*alice, *granted, 1000, 1);
  alice->close();
  stopDaemon(*daemon);
  EXPECT_EQ(daemon->count("Error looking up host"), 0u)
      << ::testing::PrintToString(daemon->lines());
  EXPECT_EQ(daemon->count("prohibited statically"), 0u);
}

void writeText(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// The daemon runs in a mount namespace of its own in which /etc/resolv.conf names a DNS server
// on a loopback address that never answers, and /etc/hosts names the echo target: the system's
// resolver configuration as an administrator would leave it, with nothing of ours in between.
TEST(DaemonNameLookup, ASilentNameServerHoldsOneUsersLookupsUntilTheirDeadlineOnly) {
  if (::geteuid() != 0 || std::system("unshare -m --propagation private true 2>/dev/null") != 0) {
    GTEST_SKIP() << "needs root and mount namespaces (unshare -m)";
  }
  std::random_device random;
  const std::string serverAddress = "127.0.53." + std::to_string(1 + random() % 254);
  std::unique_ptr<zrb::testing::SilentDnsServer> silent;
  try {
    silent = std::make_unique<zrb::testing::SilentDnsServer>(serverAddress, 53);
  } catch (const std::exception& e) {
    GTEST_SKIP() << e.what();
  }
  DaemonSite site;
  site.writeConfig();
  const std::uint16_t port = site.echoPort(0);
  writeText(site.file("resolv.conf"), "nameserver " + serverAddress + "\n");
  writeText(site.file("hosts"), "127.0.0.1 localhost\n127.0.0.2 echo.test\n");
  const auto key = [&](std::size_t user) {
    return "\"" + io::QuarnUtil::encodePublicKey(site.user(user).certificate->getPublicKey()) +
           "\"";
  };
  const std::string ports = "[" + std::to_string(port) + "]";
  writeText(site.file("acl.json"),
            "{\"aclResponse\": {\"version\": 3, \"success\": true, \"message\": \"OK\", "
            "\"acls\": {\"company\": {\"rules\": {"
            "\"silent\": {\"host\": \"*.silent.test\", \"port\": " + ports + "}, "
            "\"echo\": {\"host\": \"echo.test\", \"port\": " + ports + "}}, "
            "\"access\": {" + key(0) + ": [\"silent\"], " + key(1) + ": [\"echo\"]}}}}}\n");
  const std::string mounts = "mount --bind " + site.file("resolv.conf") +
                             " /etc/resolv.conf && mount --bind " + site.file("hosts") +
                             " /etc/hosts && exec \"$0\" \"$@\"";
  DaemonProcess daemon({"-a", kConfigFile, site.file("acl.json")}, site.path(),
                       {"ZRB_GATEWAY_REACHABLE_LOOPBACK=127.0.0.2"}, {},
                       {"unshare", "-m", "--propagation", "private", "sh", "-c", mounts});
  ASSERT_TRUE(daemon.waitUntilRunning()) << ::testing::PrintToString(daemon.lines());

  auto alice = site.connect(0);
  ASSERT_TRUE(alice->isConnected()) << alice->getError().message();
  auto bob = site.connect(1);
  ASSERT_TRUE(bob->isConnected()) << bob->getError().message();
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> names = {"a.silent.test", "b.silent.test", "c.silent.test"};
  std::vector<std::shared_ptr<quarn::io::IMultiplexExtension>> silentExtensions;
  for (const std::string& name : names) {
    silentExtensions.push_back(alice->openExtension(name + ":" + std::to_string(port)));
  }
  ASSERT_TRUE(silent->waitForQueries(FairLookupQueue::kDefaultRunningPerUser));
  auto echo = bob->openExtension("echo.test:" + std::to_string(port));
  expectEcho(*bob, *echo, 1000, 7);
  // Served while every lookup of alice's still waits for the server.
  EXPECT_EQ(daemon.count("Error looking up host"), 0u) << ::testing::PrintToString(daemon.lines());
  const std::string aliceId =
      io::QuarnUtil::shortKeyId(site.user(0).certificate->getPublicKey());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string failure =
        "Cannot resolve host '" + names[i] + "': no answer within " +
        std::to_string(ProhibitedAddressManager::kLookupDeadline.count()) + " ms";
    EXPECT_TRUE(endsWithoutData(*alice, *silentExtensions[i]));
    EXPECT_TRUE(daemon.waitForLine("Error looking up host " + names[i] +
                                   " in prohibited address check: " + failure));
    EXPECT_TRUE(daemon.waitForLine("Connection to target '" + names[i] + ":" +
                                   std::to_string(port) + "' for user [" + aliceId +
                                   "] failed: " + failure));
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, ProhibitedAddressManager::kLookupDeadline);
  // Alice's places are free again: her next lookup is taken (and waits at the server).
  const std::size_t queries = silent->queries();
  auto again = alice->openExtension("d.silent.test:" + std::to_string(port));
  EXPECT_TRUE(silent->waitForQueries(queries + 1));
  alice->close();
  bob->close();
  stopDaemon(daemon);
}

}  // namespace
}  // namespace zrb::core::testing
