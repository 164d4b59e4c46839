// The environment's exemption from the loopback rule as zrb-gatewayd reports it: each entry is
// logged with what became of it, and the gateway's own addresses are never exempted.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DaemonSite.h"

namespace zrb::core::testing {
namespace {

TEST(DaemonReachableLoopback, LogsWhatEachEntryExemptsAndNeverClaimsTheOwnAddresses) {
  DaemonSite site;
  site.writeConfig();
  DaemonProcess daemon(
      {kConfigFile}, site.path(),
      {"ZRB_GATEWAY_REACHABLE_LOOPBACK=127.0.0.2,127.0.0.1,::1,0:0:0:0:0:0:0:1,0.0.0.0,10.0.0.1,"
       "localhost"});
  ASSERT_TRUE(daemon.waitUntilRunning());
  const std::vector<std::string> expected = {
      "Clients may reach the loopback address 127.0.0.2",
      "The loopback address 127.0.0.1 stays refused: it is a prohibited address",
      "The loopback address ::1 stays refused: it is a prohibited address",
      "The loopback address 0:0:0:0:0:0:0:1 stays refused: it is a prohibited address",
      "The address 0.0.0.0 stays refused: it is the unspecified address",
      "Not made reachable: 10.0.0.1 is not a loopback address",
      "Not made reachable: localhost is not an IP address",
  };
  // Running says nothing of how far the log has been read: each line is waited for.
  for (const std::string& line : expected) {
    EXPECT_TRUE(daemon.waitForLine(line)) << line;
    EXPECT_EQ(daemon.count(line), 1u) << line << "\n" << ::testing::PrintToString(daemon.lines());
  }
  EXPECT_EQ(daemon.count("Clients may reach"), 1u) << ::testing::PrintToString(daemon.lines());
  stopDaemon(daemon);
}

}  // namespace
}  // namespace zrb::core::testing
