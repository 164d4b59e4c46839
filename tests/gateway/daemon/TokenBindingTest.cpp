// zrb-gatewayd binds its configured token to the portal host in memory only: the server state
// storage never gets a copy of the gateway's private key.

#include <gtest/gtest.h>

#include <string>

#include "DaemonSite.h"
#include "quarn/base/SafeByteAllocator.h"
#include "quarn/secureio/SecurityContextFactory.h"

namespace zrb::core::testing {
namespace {

TEST(DaemonTokenBinding, TheStorageHoldsNoTokenAfterAStart) {
  DaemonSite site;
  site.writeConfig();
  auto daemon = site.start({}, site.writeACL("acl.json", {{0, {0}}}));
  ASSERT_TRUE(daemon->waitUntilRunning());
  site.expectServed(1000, 7);
  stopDaemon(*daemon);

  const auto context =
      quarn::secureio::SecurityContextFactory::loadDirectorySecurityContextReadOnly(
          site.storagePath());
  const std::string password = kStoragePassword;
  ASSERT_TRUE(context->open(quarn::base::SecureBytes(password.begin(), password.end())));
  EXPECT_TRUE(context->getTokenStore()->getTokenFingerprints().empty());
}

}  // namespace
}  // namespace zrb::core::testing
