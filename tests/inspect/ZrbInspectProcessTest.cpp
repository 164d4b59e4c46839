// zrb-inspect as a process: command line, exit codes and the report it logs, on configurations
// and server storages made here with the platform's own calls, and proof that it leaves the
// storage exactly as it found it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quarn/core/PasswordPolicy.h"
#include "quarn/io/MemoryReader.h"
#include "quarn/secureio/CorvathAccessRule.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "shared/acl/ACL.h"
#include "shared/acl/ACLCache.h"
#include "shared/acl/ACLKeyRules.h"
#include "shared/acl/CompanyACL.h"
#include "shared/config/ConfigTestSupport.h"
#include "shared/io/QuarnUtil.h"
#include "support/DirectorySnapshot.h"
#include "support/ProgramRun.h"

namespace {

using zrb::config::testing::ConfigMaterial;
using zrb::config::testing::substitute;
using zrb::config::testing::TempDir;
using zrb::config::testing::writeText;
using zrb::io::QuarnUtil;
using zrb::testing::ProgramLine;
using zrb::testing::ProgramResult;
using zrb::testing::runProgram;

// The password the storage is created with and, unless a test passes another, the one configText
// puts into the configuration, so the inspector can open what createStorage made.
constexpr const char* kStoragePassword = "storage-password";
// Path of the zrb-inspect executable, taken from the ZRB_INSPECT_PROGRAM macro; each test starts
// it as a separate process.
const std::string kProgram = ZRB_INSPECT_PROGRAM;

// A gateway configuration: token, roots and portal key by path, storage "data" relative to the
// directory the inspector runs in.
constexpr const char* kPathConfig = R"({"serverConfiguration": {
  "version": 2, "port": 8443, "storagePath": "data",
  "privateKeyPassword": "@PASSWORD@", "privateKeyPath": "@TOKEN_PATH@",
  "securityContextPassword": "@STORAGE@", "trustedRootCAsPath": "@ROOTS_PATH@",
  "KVRUrl": "https://kvr.example/", "KVRPublicKeyPath": "@KEY_PATH@",
  "ACLExpirationIntervalInSeconds": 600}})";

// The same with everything inline and every optional number set.
constexpr const char* kInlineConfig = R"({"serverConfiguration": {
  "version": 2, "port": 9443, "storagePath": "data",
  "privateKeyPassword": "@PASSWORD@", "privateKeyInline": "@TOKEN_INLINE@",
  "securityContextPassword": "@STORAGE@", "trustedRootCAsInline": [{"certificate": "@ROOT_INLINE@"}],
  "KVRUrl": "https://kvr.example/", "KVRPublicKeyInline": "@KEY_INLINE@",
  "ACLExpirationIntervalInSeconds": 600, "KVRUpdateIntervalInSeconds": 120,
  "logCapacityInLines": 11, "ioLogCapacityInLines": 12, "ioStatusPrintIntervalInSeconds": 13,
  "ioWorkerThreadsCount": 3, "readWriteTimeoutInMilliseconds": 15000,
  "maximumClientConnections": 5000, "maximumPortalConnectionsPerSource": 4}})";

// Starts from every placeholder value ConfigMaterial provides and overrides only STORAGE. For
// example, configText(kPathConfig, ConfigMaterial::kPassword) yields a configuration whose storage
// password is the token password.
std::string configText(const char* text, const std::string& storagePassword = kStoragePassword) {
  auto values = ConfigMaterial::get().placeholders();
  values["STORAGE"] = storagePassword;
  return substitute(text, values);
}

// The lines zrb-inspect prints for kPathConfig, in order. Numbers the file leaves out appear with
// the values the inspector reports for them. The pull interval reads 3600 although
// ACLExpirationIntervalInSeconds is 600, because it follows KVRUpdateIntervalInSeconds, as
// inlineSettingLines shows.
std::vector<std::string> pathSettingLines() {
  const ConfigMaterial& m = ConfigMaterial::get();
  return {"private key path: " + m.tokenPath,
          "root ca file: " + m.rootPath,
          "kvr url: https://kvr.example/",
          "kvr pubkey path: " + m.portalKeyPath,
          "client port: 8443",
          "ACL pull interval (seconds): 3600",
          "log capacity (lines): 1000",
          "IO log capacity (lines): 1000",
          "IO status print interval (seconds): 3600",
          "IO worker thread count: 8",
          "read/write timeout for client connections (milliseconds): 600000",
          "client connection cap in total: by the open-file limit",
          "client connection cap per user: 32",
          "portal connection cap in total: 64",
          "portal connection cap per source: 16"};
}

// The lines for kInlineConfig. No private key or root CA line appears for the inline values, while
// the inline portal key is printed in Base64. Each number the file sets shows here; for example,
// KVRUpdateIntervalInSeconds 120 becomes "ACL pull interval (seconds): 120". The per-user cap 32
// and portal total 64 match pathSettingLines because neither configuration sets them.
std::vector<std::string> inlineSettingLines() {
  return {"kvr url: https://kvr.example/",
          "kvr pubkey inline: " + ConfigMaterial::get().portalKeyBase64,
          "client port: 9443",
          "ACL pull interval (seconds): 120",
          "log capacity (lines): 11",
          "IO log capacity (lines): 12",
          "IO status print interval (seconds): 13",
          "IO worker thread count: 3",
          "read/write timeout for client connections (milliseconds): 15000",
          "client connection cap in total: 5000",
          "client connection cap per user: 32",
          "portal connection cap in total: 64",
          "portal connection cap per source: 4"};
}

// Takes `a` by value so the copy can be appended to and returned; used to build an expected report
// as settings followed by storage lines.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A gateway directory: the configuration file, and a storage the test may create in "data".
class Gateway {
 public:
  // Defaults to kPathConfig with the matching storage password. The file lands in the directory
  // inspect() runs in, so the relative storagePath "data" resolves to storagePath().
  explicit Gateway(const std::string& config = configText(kPathConfig)) {
    writeText(configPath(), config);
    ::chmod(configPath().c_str(), 0600);
  }
  std::string configPath() const { return dir.file("zrb-server-config.json"); }
  std::string storagePath() const { return dir.file("data"); }

  // Creates the directory security context at storagePath() with kStoragePassword, whatever
  // password the configuration names, and opens it so objects can be stored.
  std::shared_ptr<quarn::core::ISecurityContext> createStorage() const {
    const std::string password = kStoragePassword;
    const quarn::base::SecureBytes bytes(password.begin(), password.end());
    auto context = quarn::secureio::SecurityContextFactory::createDirectorySecurityContext(
        storagePath(), bytes, quarn::core::PasswordPolicy(0));
    // EXPECT rather than ASSERT because gtest's ASSERT macros need a void function. A failed open
    // is recorded, and the context is still returned.
    EXPECT_TRUE(context->open(bytes));
    return context;
  }

  // Passes the configuration by a relative name with dir as the working directory, the same place
  // the relative storage path is resolved from.
  ProgramResult inspect() const {
    return runProgram(kProgram, {"zrb-server-config.json"}, dir.path());
  }

  TempDir dir;
};

TEST(ZrbInspectCommandLine, WithoutArgumentsPrintsVersionAndUsage) {
  const TempDir dir;
  const ProgramResult result = runProgram(kProgram, {}, dir.path());
  // Without a configuration the program exits 1, after the version line and the usage line, both
  // at INFO.
  EXPECT_EQ(result.exitCode, 1);
  ASSERT_EQ(result.lines().size(), 2u) << result.err;
  EXPECT_EQ(result.lines()[0].level, "INFO");
  EXPECT_TRUE(result.lines()[0].text.starts_with("ZRB zrb-inspect version 1.54.0-"))
      << result.lines()[0].text;
  EXPECT_NE(result.lines()[0].text.find(" (using Quarn version "), std::string::npos);
  EXPECT_EQ(result.lines()[1], (ProgramLine{"INFO", "Usage: zrb-inspect <JSON config file>"}));
  // An empty directory shows the run wrote nothing where it was started.
  EXPECT_TRUE(dir.entries().empty());
}

// With no "data" directory the report ends with "context not yet created at data", and the exit
// code is 0.
TEST(ZrbInspectOutput, FreshGatewayReportsSettingsAndCreatesNoStorage) {
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> settings;
  };
  const std::vector<Case> cases = {
      {"files and defaults", configText(kPathConfig), pathSettingLines()},
      {"inline and every number set", configText(kInlineConfig), inlineSettingLines()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Gateway gateway(c.config);
    const ProgramResult result = gateway.inspect();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.texts(), concat(c.settings, {"context not yet created at data"}));
    for (const ProgramLine& line : result.lines()) EXPECT_EQ(line.level, "INFO");
    // Inspecting must not create the storage it did not find.
    EXPECT_FALSE(std::filesystem::exists(gateway.storagePath()));
  }
}

// The expected report shows how rules are numbered. Alpha's rules are numbered by name (a #1, b
// #2, c #3), while each user's grants keep their given order, so userA's {"b","a"} prints "#2 #1
// ". The undefined "missing" prints as #0. Ports {0} print "all"; {} prints nothing after "ports:
// ". Each number is followed by a space.
TEST(ZrbInspectOutput, ListsTheCachedACLByCompanyAndRuleNumber) {
  using quarn::secureio::CorvathAccessRule;
  using zrb::acl::ACLKeyRules;
  using zrb::acl::CompanyACL;
  // Two distinct public keys to grant rules to, so the two access lines differ.
  const auto userA = QuarnUtil::createGatewayToken("a")->getPublicKey();
  const auto userB = QuarnUtil::createGatewayToken("b")->getPublicKey();

  zrb::acl::ACLAccessMap companies;
  // Listed second although made first: companies print in byte order of their names.
  companies["zeta"] = std::make_shared<CompanyACL>(
      zrb::acl::RuleMap{{"web", CorvathAccessRule::createCorvathAccessRule("*.zeta.test", {443})}},
      zrb::acl::AccessList{std::make_shared<ACLKeyRules>(userA, std::vector<std::string>{"web"})});
  companies["alpha"] = std::make_shared<CompanyACL>(
      zrb::acl::RuleMap{{"b", CorvathAccessRule::createCorvathAccessRule("10.0.0.0/8", {80, 443})},
                        {"a", CorvathAccessRule::createCorvathAccessRule("host.alpha.test", {0})},
                        {"c", CorvathAccessRule::createCorvathAccessRule("*", {})}},
      zrb::acl::AccessList{
          std::make_shared<ACLKeyRules>(userA, std::vector<std::string>{"b", "a"}),
          std::make_shared<ACLKeyRules>(userB, std::vector<std::string>{"c", "missing"})});

  const Gateway gateway;
  // The ACL is saved before the snapshot, so the snapshot covers the cached object the inspector
  // reads.
  zrb::acl::saveCachedACL(gateway.createStorage(), std::make_shared<zrb::acl::ACL>(companies));
  const auto before = zrb::testing::snapshotDirectory(gateway.storagePath());

  const ProgramResult result = gateway.inspect();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Yields the SHA-256 fingerprint, which the report prints with the short key id on each access
  // line.
  const auto fingerprint = [](const auto& key) {
    return key->getFingerprint(quarn::core::HashUtil::kSHA256);
  };
  const std::string a =
      "user [" + QuarnUtil::shortKeyId(userA) + "], fingerprint '" + fingerprint(userA) + "': ";
  const std::string b =
      "user [" + QuarnUtil::shortKeyId(userB) + "], fingerprint '" + fingerprint(userB) + "': ";
  EXPECT_EQ(result.texts(),
            concat(pathSettingLines(),
                   {"ctx path: data",
                    // The ACL model names the undefined grant while it loads the cache.
                    "Cannot find the rule: missing", "", "company: alpha",
                    "  3 rules:", "    #1 - a: host.alpha.test, ports: all",
                    "    #2 - b: 10.0.0.0/8, ports: 80 443 ", "    #3 - c: *, ports: ",
                    "  2 access rule(s):", "    " + a + "#2 #1 ", "    " + b + "#3 #0 ", "",
                    "company: zeta", "  1 rules:", "    #1 - web: *.zeta.test, ports: 443 ",
                    "  1 access rule(s):", "    " + a + "#1 ", "",
                    "NOTE: key fingerprints are of keys in _normalized_ form - referencing used "
                    "curves by OID, not by including curve parameters"}));
  // An identical snapshot proves the inspector only read the storage.
  EXPECT_EQ(zrb::testing::snapshotDirectory(gateway.storagePath()), before);
}

// Both cases exit 0. An ACL with no companies prints nothing after "ctx path: data", and a storage
// with no cached ACL adds one line saying so.
TEST(ZrbInspectOutput, StorageWithoutCompaniesOrWithoutACLEndsAfterItsPath) {
  struct Case {
    const char* name;
    bool saveEmptyACL;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"ACL without companies", true, {}},
      {"no ACL cached yet", false, {"no cached ACL in the server storage"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Gateway gateway;
    const auto context = gateway.createStorage();
    // The storage is created in both cases, so only the presence of the cached ACL differs.
    if (c.saveEmptyACL) zrb::acl::saveCachedACL(context, std::make_shared<zrb::acl::ACL>());
    const auto before = zrb::testing::snapshotDirectory(gateway.storagePath());
    const ProgramResult result = gateway.inspect();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.texts(), concat(concat(pathSettingLines(), {"ctx path: data"}), c.after));
    EXPECT_EQ(zrb::testing::snapshotDirectory(gateway.storagePath()), before);
  }
}

TEST(ZrbInspectOutput, LeavesLeftoversOfInterruptedWritesWhereTheyAre) {
  // A writer killed mid-write leaves a temporary file; the daemon clears old ones when it opens
  // the storage, the inspector only looks.
  const Gateway gateway;
  zrb::acl::saveCachedACL(gateway.createStorage(), std::make_shared<zrb::acl::ACL>());
  // One leftover sits among the stored objects and one beside the context file, matching the two
  // places the writer's temporary files appear.
  const std::vector<std::string> leftovers = {
      gateway.storagePath() + "/objects/.0123abcd.tmp-0123456789ab",
      gateway.storagePath() + "/.context.json.tmp-ba9876543210"};
  for (const std::string& path : leftovers) {
    writeText(path, "half written");
    ::chmod(path.c_str(), 0600);
    // Sets access and modification times to one hour ago, so the files count as old ones the
    // daemon would clear.
    const struct timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  }
  const auto before = zrb::testing::snapshotDirectory(gateway.storagePath());

  const ProgramResult result = gateway.inspect();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.texts(), concat(pathSettingLines(), {"ctx path: data"}));
  EXPECT_EQ(zrb::testing::snapshotDirectory(gateway.storagePath()), before);
  // The snapshot already covers them; the check names each path that disappeared.
  for (const std::string& path : leftovers) EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

TEST(ZrbInspectOutput, WrongStoragePasswordIsAFailureAndChangesNothing) {
  // The token password is not the storage password: a configuration that names the wrong one
  // must not open the storage.
  const Gateway gateway(configText(kPathConfig, ConfigMaterial::kPassword));
  // The storage is created with kStoragePassword although the configuration names
  // ConfigMaterial::kPassword, so only the password differs.
  zrb::acl::saveCachedACL(gateway.createStorage(), std::make_shared<zrb::acl::ACL>());
  const auto before = zrb::testing::snapshotDirectory(gateway.storagePath());
  const ProgramResult result = gateway.inspect();
  EXPECT_EQ(result.exitCode, 1);
  ASSERT_FALSE(result.lines().empty());
  // The error must be the last line and come with exit code 1.
  EXPECT_EQ(result.lines().back(),
            (ProgramLine{"ERROR", "Opening server storage failed, password changed?"}));
  EXPECT_EQ(zrb::testing::snapshotDirectory(gateway.storagePath()), before);
}

// Each case spoils one input of an otherwise valid gateway and expects exit 1 with an ERROR line
// starting "Exception caught: ". An empty `expected` matches any text, because find("") returns 0.
TEST(ZrbInspectOutput, UnreadableInputEndsWithTheExceptionAndExitOne) {
  struct Case {
    const char* name;
    std::function<void(const Gateway&)> spoil;
    const char* expected;  // part of the "Exception caught: " line
  };
  const std::vector<Case> cases = {
      {"configuration file missing",
       [](const Gateway& g) { std::filesystem::remove(g.configPath()); }, "zrb-server-config.json"},
      {"configuration not JSON", [](const Gateway& g) { writeText(g.configPath(), "{"); }, ""},
      {"token file missing",
       [](const Gateway& g) {
         std::string text = configText(kPathConfig);
         // Replaces the token path in the text with a file that does not exist in the gateway's
         // directory.
         text.replace(text.find(ConfigMaterial::get().tokenPath),
                      ConfigMaterial::get().tokenPath.size(), g.dir.file("none.p12"));
         writeText(g.configPath(), text);
       },
       ""},
      {"cached ACL is no ACL",
       [](const Gateway& g) {
         const std::string text = "{\"not\": \"an ACL\"}";
         // Stores non-ACL JSON straight under the ACL cache identifier, so the inspector finds an
         // object it cannot read as an ACL.
         g.createStorage()->getStorage()->getObjectStorage()->store(
             zrb::acl::aclCacheIdentifier, std::make_shared<quarn::io::MemoryReader>(
                                               quarn::base::SecureBytes(text.begin(), text.end())));
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Gateway gateway;
    c.spoil(gateway);
    // Taken after spoiling, so only changes made by the inspector itself would show.
    const auto before = zrb::testing::snapshotDirectory(gateway.storagePath());
    const ProgramResult result = gateway.inspect();
    EXPECT_EQ(result.exitCode, 1);
    ASSERT_FALSE(result.lines().empty());
    EXPECT_EQ(result.lines().back().level, "ERROR");
    EXPECT_TRUE(result.lines().back().text.starts_with("Exception caught: ")) << result.err;
    EXPECT_NE(result.lines().back().text.find(c.expected), std::string::npos) << result.err;
    EXPECT_EQ(zrb::testing::snapshotDirectory(gateway.storagePath()), before);
    // Neither password may reach the log, whatever failed.
    EXPECT_FALSE(result.mentions(kStoragePassword));
    EXPECT_FALSE(result.mentions(ConfigMaterial::kPassword));
  }
}

}  // namespace
