// zrb-gatewayd's signals and main loop as a process: SIGUSR1 shuts down in order and waits for a
// live client exchange, SIGUSR2 dumps the I/O log to standard output, and the I/O state line
// comes at its interval or never.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "DaemonSite.h"
#include "gateway/daemon/DaemonSignals.h"

namespace zrb::core::testing {
namespace {

const std::vector<std::string> kShutdown = {
    "Triggering graceful shutdown...",
    "Start graceful shutdown",
    "ACL update stopped.",
    "KVR endpoint stopped.",
    "Client endpoint stopped.",
    "Waiting for all client connections to finish...",
};

// The position of the first text equal to `text`, or -1.
long indexOf(const std::vector<std::string>& texts, const std::string& text) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<long>(i);
  }
  return -1;
}

// Milliseconds since the epoch of a log line's time ("2026-12-14T13:21:22.323Z ...").
std::int64_t lineTime(const std::string& line) {
  std::tm parts{};
  int milliseconds = 0;
  std::sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &parts.tm_year, &parts.tm_mon,
              &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &milliseconds);
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return static_cast<std::int64_t>(::timegm(&parts)) * 1000 + milliseconds;
}

TEST(DaemonSignals, ShutdownStopsInOrderAndWaitsForALiveExchange) {
  DaemonSite site;
  site.writeConfig();
  auto daemon = site.start({}, site.writeACL("acl.json", {{0, {0}}}));
  ASSERT_TRUE(daemon->waitUntilRunning());
  auto alice = site.connect(0);
  ASSERT_TRUE(alice->isConnected());
  auto extension = alice->openExtension(site.target(0));
  expectEcho(*alice, *extension, 1000, 1);

  daemon->signal(SIGUSR1);
  ASSERT_TRUE(daemon->waitForLine("Waiting for all client connections to finish..."));
  // The endpoint is closed for new clients, while the live exchange still relays.
  EXPECT_FALSE(site.connect(0)->isConnected());
  expectEcho(*alice, *extension, 100000, 2);
  EXPECT_FALSE(daemon->hasExited()) << ::testing::PrintToString(daemon->lines());
  EXPECT_EQ(daemon->count("Shutting down"), 0u);

  alice->close();
  EXPECT_EQ(daemon->waitForExit(), 0);
  const auto texts = daemon->texts();
  long previous = -1;
  for (const std::string& text : kShutdown) {
    const long at = indexOf(texts, text);
    EXPECT_GT(at, previous) << text;
    previous = at;
  }
  const long end = indexOf(texts, "Shutting down");
  EXPECT_GT(end, previous);
  // After it only the controller's release, which stops the retriever once more.
  for (std::size_t i = static_cast<std::size_t>(end) + 1; i < texts.size(); ++i) {
    EXPECT_EQ(texts[i], "Stop of the ACL update requested.");
  }
}

TEST(DaemonSignals, EachIOLogSignalDumpsTheIOLogToStandardOutput) {
  DaemonSite site;
  site.writeConfig({{"ioStatusPrintIntervalInSeconds", "0"}});
  auto daemon = site.start();
  ASSERT_TRUE(daemon->waitUntilRunning());
  for (std::size_t expected = 1; expected <= 3; ++expected) {
    daemon->signal(SIGUSR2);
    ASSERT_TRUE(daemon->waitForOutput("IO log ends", expected));
  }
  const std::string out = daemon->output();
  const std::string start = "===================== IO log starts: Time (UTC):";
  ASSERT_EQ(out.rfind(start, 0), 0u) << out;
  const std::size_t time = start.size();
  const std::string stamp = out.substr(time, out.find(' ', time) - time);
  EXPECT_NE(out.find("\nClient IO context:\n"), std::string::npos);
  EXPECT_LT(out.find("Client IO context:"), out.find("KVR IO context:"));
  EXPECT_LT(out.find("KVR IO context:"), out.find("Connection IO context:"));
  EXPECT_NE(out.find("===================== IO log ends: Time (UTC):" + stamp +
                     " =====================\n"),
            std::string::npos)
      << out;
  // Three dumps took at least two whole ticks, and the I/O state line is off.
  EXPECT_EQ(daemon->count("IO state update:"), 0u);
  stopDaemon(*daemon);
}

// A parent that blocks both signals (some supervisors and shells do) passes its mask on; the
// daemon must still take them.
TEST(DaemonSignals, BothSignalsWorkWhenTheParentLeftThemBlocked) {
  DaemonSite site;
  site.writeConfig();
  auto daemon = site.start({}, "", {SIGUSR1, SIGUSR2});
  ASSERT_TRUE(daemon->waitUntilRunning());
  daemon->signal(SIGUSR2);
  ASSERT_TRUE(daemon->waitForOutput("IO log ends"));
  daemon->signal(SIGUSR1);
  EXPECT_EQ(daemon->waitForExit(), 0) << ::testing::PrintToString(daemon->lines());
  EXPECT_EQ(daemon->count("Shutting down"), 1u);
}

// The signal functions themselves, each in a child process of its own (they change the
// process's signal state).
TEST(DaemonSignalMask, ASignalThatCameDuringTheStartEndsTheProcessWhenTheHandlersGoIn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int signal : {SIGUSR1, SIGUSR2}) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(
        {
          blockDaemonSignals();
          ::raise(signal);
          installDaemonSignalHandlers();
          std::_Exit(0);
        },
        ::testing::KilledBySignal(signal), "");
  }
}

TEST(DaemonSignalMask, BlockedSignalsRunTheirHandlersOnlyWithinTheWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        blockDaemonSignals();
        installDaemonSignalHandlers();
        ::raise(SIGUSR1);
        ::raise(SIGUSR2);
        if (isShutdownRequested() || takeIOLogRequest()) std::_Exit(2);
        // Short waits until both handlers ran (a sanitizer's runtime may run a handler a wait
        // or two late); the bound only ends a child that never sees them.
        int ioLogs = 0;
        for (int wait = 0; wait < 10000 && !(isShutdownRequested() && ioLogs > 0); ++wait) {
          waitForDaemonSignals(std::chrono::milliseconds(1));
          if (takeIOLogRequest()) ++ioLogs;
        }
        std::_Exit(isShutdownRequested() && ioLogs == 1 && !takeIOLogRequest() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DaemonSignals, TheIOStateLineComesOncePerInterval) {
  DaemonSite site;
  site.writeConfig({{"ioStatusPrintIntervalInSeconds", "1"}});
  auto daemon = site.start();
  ASSERT_TRUE(daemon->waitUntilRunning());
  ASSERT_TRUE(daemon->waitForLine("IO state update:", 3));
  stopDaemon(*daemon);
  std::vector<std::int64_t> times;
  std::int64_t loopStart = 0;
  for (const std::string& line : daemon->lines()) {
    if (line.find("INFO [main] server pubkey below:") != std::string::npos) {
      loopStart = lineTime(line);
    }
    if (line.find("INFO [main] IO state update:") != std::string::npos) {
      times.push_back(lineTime(line));
    }
  }
  ASSERT_GE(times.size(), 3u);
  // The loop starts its clock after the key line and decides on its own readings; the logger
  // stamps each line after its decision, however late a loaded machine makes it. So the n-th
  // line cannot carry a stamp earlier than n whole intervals after the key line (1 ms for the
  // stamps' rounding), whatever the load; a line that comes early breaks that at once.
  ASSERT_GT(loopStart, 0);
  for (std::size_t i = 0; i < times.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(times[i] - loopStart, static_cast<std::int64_t>(i + 1) * 1000 - 1);
  }
  EXPECT_GE(daemon->count("Client IO context:"), 3u);
}

}  // namespace
}  // namespace zrb::core::testing
