// zrb-gatewayd as a process serving clients: the ACL it starts with (none, an ACL file, the
// cache in its storage), targets reached and refused, the independent reference client with
// many extensions, and the log switches.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DaemonSite.h"
#include "quarn/secureio/tls/TlsTestSupport.h"
#include "support/RequiredPeer.h"

namespace zrb::core::testing {
namespace {

// Runs twice on one site: the first start imports the ACL file and creates the storage, the second
// gets an empty file path and must load the ACL that the first run stored, so the order
// true-then-false matters.
TEST(DaemonServing, AnACLFileIsImportedServedAndServedAgainFromTheCacheAfterARestart) {
  DaemonSite site;
  site.writeConfig();
  // Grants user 0 targets 0 and 1 and user 1 target 0 only; user 2 appears in no entry, which is
  // what the checks on Alice, Bob and Mallory below rely on.
  const std::string aclFile = site.writeACL("acl.json", {{0, {0, 1}}, {1, {0}}});
  for (const bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "ACL file" : "cached ACL, portal unreachable");
    auto daemon = site.start({}, fromFile ? aclFile : "");
    ASSERT_TRUE(daemon->waitUntilRunning()) << ::testing::PrintToString(daemon->lines());
    // This log line shows which way the ACL came in: created from the file, or loaded from the
    // stored state.
    EXPECT_EQ(daemon->count(fromFile ? "Creating initial server state storage"
                                     : "Load existing server state storage"),
              1u);

    auto alice = site.connect(0);
    ASSERT_TRUE(alice->isConnected()) << alice->getError().message();
    for (std::size_t echo = 0; echo < 2; ++echo) {
      auto extension = alice->openExtension(site.target(echo));
      expectEcho(*alice, *extension, 100000, static_cast<unsigned>(echo));
    }
    // Bob may reach the first target only; the extension to the second ends unanswered and
    // his exchange goes on.
    auto bob = site.connect(1);
    ASSERT_TRUE(bob->isConnected()) << bob->getError().message();
    // A denied extension is not reported as an error to the client; it only ends without data,
    // while other extensions on the same connection keep working.
    auto denied = bob->openExtension(site.target(1));
    EXPECT_TRUE(endsWithoutData(*bob, *denied));
    auto granted = bob->openExtension(site.target(0));
    expectEcho(*bob, *granted, 1000, 7);
    // Mallory is in no ACL: the handshake refuses her (the client may learn it only after its
    // side of the handshake, then its exchange ends).
    auto mallory = site.connect(2);
    // The refusal is read from the daemon's log, because the client may already count itself
    // connected when the gateway's side rejects it.
    EXPECT_TRUE(daemon->waitForLine("Error in handshake"));
    if (mallory->isConnected()) {
      EXPECT_TRUE(mallory->waitForEnd());
    }

    // Both clients are closed before the stop, since an orderly shutdown waits for live client
    // connections to end.
    alice->close();
    bob->close();
    stopDaemon(*daemon);
  }
}

TEST(DaemonServing, WithoutAnACLEveryClientIsRefused) {
  DaemonSite site;
  site.writeConfig();
  auto daemon = site.start();
  ASSERT_TRUE(daemon->waitUntilRunning()) << ::testing::PrintToString(daemon->lines());
  EXPECT_EQ(daemon->count("Creating initial server state storage"), 1u);
  // With no ACL file and no stored state, each of the three users is refused, and each refusal
  // writes the line that is waited for three times below.
  for (std::size_t user = 0; user < 3; ++user) EXPECT_FALSE(site.connect(user)->isConnected());
  EXPECT_TRUE(daemon->waitForLine("ACL is null when handling client connection", 3));
  stopDaemon(*daemon);
}

TEST(DaemonServing, TheReferenceClientReachesTheEchoTargetWith128ExtensionsAndADeniedOneIsClosed) {
  // Skips the test where the Go peer was not built.
  ZRB_REQUIRE_PEER(zrb::testing::executableFound(ZRB_YAMUX_PEER),
                   "the Go yamux peer (built only where go is found)");
  DaemonSite site;
  site.writeConfig();
  // The -a switch turns on the access lines that this test waits for.
  auto daemon = site.start({"-a"}, site.writeACL("acl.json", {{0, {0}}}));
  ASSERT_TRUE(daemon->waitUntilRunning()) << ::testing::PrintToString(daemon->lines());
  const auto runClient = [&](const std::string& target, int streams, std::string* output) {
    return quarn::secureio::testing::runProgram(
        {ZRB_YAMUX_PEER, "client", "-addr", "127.0.0.1:" + std::to_string(site.port()), "-cert",
         site.user(0).certificatePath, "-key", site.user(0).keyPath, "-server-pin",
         site.gatewayIdentity().certificatePath, "-streams", std::to_string(streams), "-bytes",
         "65536", "-first", target, "-timeout", "60s"},
        output, std::chrono::seconds(90));
  };
  std::string output;
  EXPECT_EQ(0, runClient(site.target(0), 128, &output)) << output;
  // Each of the 128 streams passes the ACL check on its own, so there is one grant line per
  // stream.
  EXPECT_TRUE(daemon->waitForLine("access granted", 128));
  // The second target is not granted: the client's only stream ends without its echo.
  EXPECT_EQ(1, runClient(site.target(1), 1, &output)) << output;
  EXPECT_TRUE(daemon->waitForLine("access denied (ACL)"));
  stopDaemon(*daemon);
}

TEST(DaemonServing, QuietLeavesOnlyErrorsAndAccessLoggingAddsTheAccessLines) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool info;
    bool access;
  };
  // Each case gives the expected presence of INFO lines and access lines in the log for that
  // switch.
  const std::vector<Case> cases = {
      {"default", {}, true, false},
      {"-a", {"-a"}, true, true},
      {"--quiet", {"--quiet"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonSite site;
    site.writeConfig();
    auto daemon = site.start(c.options, site.writeACL("acl.json", {{0, {0}}}));
    ASSERT_TRUE(daemon->waitUntilRunning());
    {
      auto alice = site.connect(0);
      ASSERT_TRUE(alice->isConnected());
      auto extension = alice->openExtension(site.target(0));
      expectEcho(*alice, *extension, 10, 1);
      auto denied = alice->openExtension(site.target(1));
      EXPECT_TRUE(endsWithoutData(*alice, *denied));
      // Mallory only provokes a handshake error, so every case has an ERROR line to check.
      auto mallory = site.connect(2);
      EXPECT_TRUE(daemon->waitForLine("Error in handshake"));
    }
    stopDaemon(*daemon);
    // The lines are read after the stop, so they include the shutdown's own lines.
    const auto lines = daemon->lines();
    const auto has = [&](const std::string& text) {
      return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
      });
    };
    EXPECT_EQ(has(" INFO [main] Start graceful shutdown"), c.info);
    EXPECT_EQ(has("INFO [access-logging]"), c.access) << ::testing::PrintToString(lines);
    EXPECT_EQ(has("access denied (ACL)"), c.access);
    // Errors are written whatever the switches.
    EXPECT_TRUE(has(" ERROR [main] Error in handshake")) << ::testing::PrintToString(lines);
    // Under --quiet no INFO line of any kind may appear, not just the two checked above.
    if (!c.info) {
      for (const std::string& line : lines) EXPECT_EQ(line.find(" INFO ["), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace zrb::core::testing
