// zrb-gatewayd as a process: a target name that the user's ACL refuses is denied for the ACL
// without the daemon looking it up (no lookup error in its log for a name that cannot be
// resolved), while the user's allowed target is served on the same exchange.

#include <gtest/gtest.h>

#include <string>

#include "DaemonSite.h"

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

}  // namespace
}  // namespace zrb::core::testing
