// zrb-gatewayd's start-up failures as a process: each ends with exit 1 and its message, and
// leaves the storage (and a daemon already running on it) as it was.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "DaemonSite.h"
#include "support/DirectorySnapshot.h"
#include "support/ProgramRun.h"

namespace zrb::core::testing {
namespace {

// Runs the daemon once and expects it to end at once with exit 1.
std::vector<std::string> failedStart(const DaemonSite& site, const std::string& aclFile = "") {
  auto daemon = site.start({}, aclFile);
  EXPECT_EQ(daemon->waitForExit(), 1) << ::testing::PrintToString(daemon->lines());
  return daemon->texts();
}

// Starts the daemon with an ACL granting user 0 the first echo target, then stops it: the
// storage now exists and caches that ACL.
void runOnce(const DaemonSite& site) {
  auto daemon = site.start({}, site.writeACL("acl.json", {{0, {0}}}));
  ASSERT_TRUE(daemon->waitUntilRunning());
  stopDaemon(*daemon);
}

TEST(DaemonStartup, AWrongStoragePasswordEndsWithExitOneAndLeavesTheStorageAlone) {
  DaemonSite site;
  site.writeConfig();
  runOnce(site);
  const auto before = zrb::testing::snapshotDirectory(site.storagePath());
  // The password comes from the configuration: another one there does not open the storage.
  site.writeConfig({{"securityContextPassword", "\"another-password\""}});
  const auto texts = failedStart(site);
  ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
  EXPECT_EQ(texts[0], "Load existing server state storage");
  EXPECT_EQ(texts[1], "Opening server storage failed, password changed?");
  EXPECT_EQ(zrb::testing::snapshotDirectory(site.storagePath()), before);
}

TEST(DaemonStartup, ABrokenConfigurationEndsWithExitOneAndCreatesNoStorage) {
  struct Case {
    const char* name;
    std::string text;
    std::string check;
    std::string message;
  };
  const std::string invalid =
      "Exception caught: makeConfiguration: Invalid VYTConfigurationData content";
  const std::vector<Case> cases = {
      {"not JSON", "{\"serverConfiguration\": {",
       "JSON parse error: incomplete JSON (zrb-server-config.json, line 1, column 26)",
       "Exception caught: incomplete JSON (zrb-server-config.json, line 1, column 26)"},
      {"no object", "[]", "VYTConfigurationData: deserialization expects JSON object", invalid},
      {"port out of range", "",
       "ServerConfigData.port: Field is not in range, value should be from 1024 to 65534", invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonSite site;
    if (c.text.empty()) {
      site.writeConfig({{"port", "70000"}});
    } else {
      site.writeConfig();
      std::ofstream(site.file(kConfigFile), std::ios::trunc) << c.text;
    }
    const auto texts = failedStart(site);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), c.check);
    EXPECT_EQ(texts.back(), c.message);
    EXPECT_FALSE(std::filesystem::exists(site.storagePath()));
  }
}

TEST(DaemonStartup, AnInvalidACLFileEndsWithExitOneAndTheCacheKeepsItsACL) {
  DaemonSite site;
  site.writeConfig();
  runOnce(site);
  std::ofstream(site.file("broken.json")) << "{\"aclResponse\": {\"version\": 3, \"acls\": 7}}";
  const auto texts = failedStart(site, "broken.json");
  ASSERT_FALSE(texts.empty());
  EXPECT_TRUE(texts.back().starts_with("Exception caught: ")) << ::testing::PrintToString(texts);
  // The next start serves the ACL cached before.
  auto daemon = site.start();
  ASSERT_TRUE(daemon->waitUntilRunning());
  site.expectServed(1000, 3);
  stopDaemon(*daemon);
}

TEST(DaemonStartup, ASecondDaemonOnTheSameStorageOrPortFailsAtOnceAndTheFirstServesOn) {
  DaemonSite site;
  site.writeConfig();
  auto first = site.start({}, site.writeACL("acl.json", {{0, {0}}}));
  ASSERT_TRUE(first->waitUntilRunning());
  const auto before = zrb::testing::snapshotDirectory(site.storagePath());

  struct Case {
    const char* name;
    std::map<std::string, std::string> config;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"same storage, other port",
       {{"port", std::to_string(freePortPair())}},
       "Exception caught: Server state storage data is in use by another process"},
      {"same port, other storage",
       {{"storagePath", "\"data2\""}},
       "Exception caught: Cannot listen on :: port " + std::to_string(site.port()) +
           ": Address already in use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    site.writeConfig(c.config);
    const auto texts = failedStart(site, "acl.json");
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), c.message);
    EXPECT_EQ(zrb::testing::snapshotDirectory(site.storagePath()), before);
  }
  EXPECT_FALSE(first->hasExited()) << ::testing::PrintToString(first->lines());
  site.expectServed(1000, 4);
  stopDaemon(*first);
}

}  // namespace
}  // namespace zrb::core::testing
