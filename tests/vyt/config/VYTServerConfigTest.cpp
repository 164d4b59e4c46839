// Whole configurations built from fixture files: every failing stage with its logged lines and
// its message, ranges at and beyond their bounds, defaults, migration and inline versus path
// forms.

#include <gtest/gtest.h>

#include "VYTConfigTestSupport.h"
#include "quarn/logging/Logger.h"
#include "shared/exception/ConfigError.h"
#include "vyt/config/VYTConfigurationJSON.h"

namespace vyt::config {
namespace {

using quarn::logging::Logger;
using testing::ConfigMaterial;
using testing::fixtureText;
using testing::patchedFixture;
using zrb::config::testing::LogCapture;

constexpr const char* kDocumentError = "makeConfiguration: Invalid VYTConfigurationData content";
constexpr const char* kTimeoutError = "makeConfiguration: Invalid VYTServerConfigData content";
constexpr const char* kPortalError = "makeConfigurationImpl: Invalid KVRClientConfigData content";
constexpr const char* kServerError = "makeConfiguration: Invalid ServerConfigData content";

// A logged text matches an expected one exactly, or by prefix when the expectation ends in '*'
// (for lines that carry the platform's own message).
bool matches(const std::string& text, const std::string& expected) {
  // An empty expectation cannot end in '*', so it falls through to exact comparison. With
  // "parseTokenFromP12File: *", the stem "parseTokenFromP12File: " must open the text. rfind
  // searching from position 0 can only find a match at the start, so this is a prefix test.
  if (!expected.empty() && expected.back() == '*') {
    return text.rfind(expected.substr(0, expected.size() - 1), 0) == 0;
  }
  // Without a trailing '*' the texts must be equal byte for byte, so an expectation cannot match a
  // literal '*' at its end.
  return text == expected;
}

// The count is asserted first so the loop never indexes past either vector. Because ASSERT_EQ sits
// in a void helper, a count mismatch returns from this helper only, and the calling test goes on.
void expectLogged(const LogCapture& log, const std::vector<std::string>& expected) {
  const auto texts = log.texts();
  ASSERT_EQ(texts.size(), expected.size()) << ::testing::PrintToString(texts);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Lines are compared pairwise by position, so the order in which the build logs its reasons is
    // part of what each case tests.
    EXPECT_TRUE(matches(texts[i], expected[i])) << texts[i] << "\n  expected: " << expected[i];
  }
}

// Builds the configuration of `text`, expecting ConfigError `message` and the lines logged.
void expectFailure(const std::string& text, const std::string& message,
                   const std::vector<std::string>& logged) {
  // The capture is declared outside the try so that its lines can still be read after the
  // exception has been caught.
  const LogCapture log;
  try {
    // The built configuration is discarded; only whether and how the build throws matters here.
    VYTServerConfig::fromJSONText(text);
    // Reached only when the build returns normally. Any exception other than ConfigError leaves
    // this helper and fails the test through gtest.
    ADD_FAILURE() << "no exception";
  } catch (const zrb::config::exception::ConfigError& e) {
    EXPECT_EQ(e.what(), message);
  }
  // Checked after the try, so the logged lines are compared whether or not the expected exception
  // came.
  expectLogged(log, logged);
  // Every captured line, not only the expected ones, must lack the test material's password,
  // including lines matched by a '*' prefix whose tail comes from elsewhere.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.text.find(ConfigMaterial::kPassword), std::string::npos) << line.text;
  }
}

// Each fixture is built in full. The ConfigError text shows which stage refused it, and the exact
// logged lines show every reason that stage found, not just the first.
TEST(VYTServerConfigFailureTest, EachFixtureFailsInItsStageWithItsLines) {
  // Shared by the two fixtures that lack the top-level members. serverConfig is reported twice,
  // once with its port range hint and once as having no value.
  const std::vector<std::string> allAbsent = {
      "VYTConfigurationData.version: Field has no value",
      "VYTConfigurationData.serverConfig: Server configuration is missing, value should be from "
      "1024 to 65534",
      "VYTConfigurationData.serverConfig: Field has no value",
      "VYTConfigurationData.kvrClientConfig: Field has no value"};
  // Every proxy member is reported when absent. The proxy port's upper bound is 65535, one above
  // the server port's 65534.
  const std::vector<std::string> proxyMissing = {
      "ProxyConfigData.host: Field has no value",
      "ProxyConfigData.port: Field has no value, value should be from 1024 to 65535",
      "ProxyConfigData.exceptions: Field has no value",
      "ProxyConfigData.useTLS: Field has no value"};
  // A null proxy value gives the same four member lines, preceded by one line saying an object was
  // expected.
  std::vector<std::string> proxyNull = proxyMissing;
  proxyNull.insert(proxyNull.begin(), "ProxyConfigData: deserialization expects JSON object");
  struct Case {
    const char* fixture;
    const char* message;
    std::vector<std::string> logged;
  };
  // Cases are grouped by the stage whose message they expect: document, timeouts, portal client,
  // then server. Within the server stage several reasons can be logged for one fixture.
  const Case cases[] = {
      {"empty.json", kDocumentError, allAbsent},
      {"no-server-configuration.json", kDocumentError, allAbsent},
      {"version-3.json", kDocumentError, {"VYTConfigurationData.version: Unsupported version"}},
      {"port-missing.json",
       kDocumentError,
       {"ServerConfigData.port: Field has no value, value should be from 1024 to 65534"}},
      {"bad-timeouts.json",
       kTimeoutError,
       {"VYTServerConfigData.readWriteTimeout: Field is not in range, value should be from 1 to "
        "4294967295",
        "VYTServerConfigData.connectionReadWriteTimeout: Field is not in range, value should be "
        "from 1 to 4294967295"}},
      // The portal stage fails first, so the (missing) token is never opened.
      {"missing-url-and-storage.json",
       kPortalError,
       {"KVRClientConfigData.kvrUrl: Field has no value"}},
      {"both-key-forms.json",
       kPortalError,
       {"KVRClientConfigData.publicKey: Both fields are present: publicKeyPath and "
        "publicKeyInline. Use only one."}},
      {"missing-token-file.json",
       kServerError,
       {"parseTokenFromP12File: *", "hasPrivateKey: File not found",
        "ServerConfigData.privateKey: File not found"}},
      {"server-many-failures.json",
       kServerError,
       {"ServerConfigData.storagePath: Field has no value",
        "ServerConfigData.securityContextPassword: Field has no value",
        "ServerConfigData.trustedRootCAs: Both fields are present: trustedRootCAsPath and "
        "trustedRootCAsInline. Use only one.",
        "ServerConfigData.privateKey: Missing mandatory field: privateKeyPassword",
        "ServerConfigData.ioWorkerThreads: Field is not in range, value should be from 1 to "
        "255"}},
      {"version-2-no-storage-password.json",
       kServerError,
       {"ServerConfigData.securityContextPassword: Field has no value"}},
      {"proxy-all-missing.json", kServerError, proxyMissing},
      {"proxy-null.json", kServerError, proxyNull},
      {"bad-intermediate.json",
       kServerError,
       {"parseCertificateFromPEMBase64String: *",
        "certificatesCheckOptional: ServerConfigData.additionalIntermediates: Invalid "
        "certificate byte content",
        "ServerConfigData.additionalIntermediates: Invalid certificate byte content"}},
  };
  // SCOPED_TRACE adds the fixture name to any failure inside expectFailure, so a mismatch points
  // at its case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    expectFailure(fixtureText(c.fixture), c.message, c.logged);
  }
}

// For text that is not valid JSON, the only logged line is "JSON parse error: " followed by the
// exception's own message, so no field check logs anything.
TEST(VYTServerConfigFailureTest, SyntaxErrorsEndBeforeAnyCheck) {
  for (const char* fixture : {"trailing-comma.json", "whitespace-only.json"}) {
    SCOPED_TRACE(fixture);
    const LogCapture log;
    try {
      VYTServerConfig::fromJSONText(fixtureText(fixture));
      ADD_FAILURE() << "no exception";
    } catch (const zrb::config::exception::ConfigError& e) {
      // The expected line is built from e.what(), so the parser's wording is not fixed by this
      // test, only that it is logged once with that prefix.
      expectLogged(log, {std::string("JSON parse error: ") + e.what()});
    }
  }
}

// This fixture raises std::bad_optional_access rather than ConfigError, which expectFailure's
// catch would not handle, so the exception type is stated directly.
TEST(VYTServerConfigFailureTest, IntermediateEntryWithoutTextEscapesTheChecks) {
  EXPECT_THROW(VYTServerConfig::fromJSONText(fixtureText("intermediate-without-text.json")),
               std::bad_optional_access);
}

// Each case patches one key of valid-path.json and expects either a clean build or exactly one
// logged line. For the server port, 1024 and 65534 build while 1023 and 65535 fail, so its range
// is 1024 to 65534 inclusive. 4294967296 is 2^32, one past the largest 32-bit unsigned value.
TEST(VYTServerConfigRangeTest, NumbersAtAndBeyondTheirBounds) {
  struct Case {
    const char* key;
    const char* json;
    const char* failure;  // the one logged line; empty: the configuration builds
  };
  // Log capacities and the status interval accept 0, while intervals, timeouts, thread counts and
  // connection limits start at 1. Connection limits stop at 1048576.
  const Case cases[] = {
      {"port", "1024", ""},
      {"port", "65534", ""},
      {"port", "1023",
       "ServerConfigData.port: Field is not in range, value should be from 1024 to 65534"},
      {"port", "65535",
       "ServerConfigData.port: Field is not in range, value should be from 1024 to 65534"},
      {"ACLExpirationIntervalInSeconds", "259200", ""},
      {"ACLExpirationIntervalInSeconds", "259201",
       "KVRClientConfigData.aclExpirationInterval: Field is not in range, value should be from 1 "
       "to 259200"},
      {"ACLExpirationIntervalInSeconds", "0",
       "KVRClientConfigData.aclExpirationInterval: Field is not in range, value should be from 1 "
       "to 259200"},
      {"KVRUpdateIntervalInSeconds", "4294967295", ""},
      {"KVRUpdateIntervalInSeconds", "0",
       "KVRClientConfigData.updateInterval: Field is not in range, value should be from 1 to "
       "4294967295"},
      {"KVRReadWriteTimeoutInMilliseconds", "4294967296",
       "KVRClientConfigData.readWriteTimeout: Field is not in range, value should be from 1 to "
       "4294967295"},
      {"logCapacityInLines", "4294967295", ""},
      {"logCapacityInLines", "4294967296",
       "KVRClientConfigData.logCapacity: Field is not in range, value should be from 0 to "
       "4294967295"},
      {"ioWorkerThreadsCount", "1", ""},
      {"ioWorkerThreadsCount", "255", ""},
      {"ioWorkerThreadsCount", "0",
       "ServerConfigData.ioWorkerThreads: Field is not in range, value should be from 1 to 255"},
      {"ioWorkerThreadsCount", "256",
       "ServerConfigData.ioWorkerThreads: Field is not in range, value should be from 1 to 255"},
      {"ioLogCapacityInLines", "4294967295", ""},
      {"ioLogCapacityInLines", "4294967296",
       "ServerConfigData.ioLogCapacity: Field is not in range, value should be from 0 to "
       "4294967295"},
      {"ioStatusPrintIntervalInSeconds", "4294967296",
       "ServerConfigData.ioStatusPrintInterval: Field is not in range, value should be from 0 to "
       "4294967295"},
      {"readWriteTimeoutInMilliseconds", "4294967295", ""},
      {"connectionReadWriteTimeoutInMilliseconds", "0",
       "VYTServerConfigData.connectionReadWriteTimeout: Field is not in range, value should be "
       "from 1 to 4294967295"},
      {"maximumClientConnections", "1", ""},
      {"maximumClientConnections", "1048576", ""},
      {"maximumClientConnections", "0",
       "VYTServerConfigData.maximumClientConnections: Field is not in range, value should be "
       "from 1 to 1048576"},
      {"maximumClientConnections", "1048577",
       "VYTServerConfigData.maximumClientConnections: Field is not in range, value should be "
       "from 1 to 1048576"},
      {"maximumClientConnectionsPerUser", "1", ""},
      {"maximumClientConnectionsPerUser", "0",
       "VYTServerConfigData.maximumClientConnectionsPerUser: Field is not in range, value should "
       "be from 1 to 1048576"},
      {"maximumPortalConnections", "1048576", ""},
      {"maximumPortalConnections", "0",
       "VYTServerConfigData.maximumPortalConnections: Field is not in range, value should be "
       "from 1 to 1048576"},
      {"maximumPortalConnectionsPerSource", "1", ""},
      {"maximumPortalConnectionsPerSource", "1048577",
       "VYTServerConfigData.maximumPortalConnectionsPerSource: Field is not in range, value "
       "should be from 1 to 1048576"},
      {"proxyConfiguration", R"({"host": "p", "port": 65535, "exceptions": [], "useTLS": true})",
       ""},
      {"proxyConfiguration", R"({"host": "p", "port": 1023, "exceptions": [], "useTLS": true})",
       "ProxyConfigData.port: Field is not in range, value should be from 1024 to 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.json);
    // The value text is inserted as raw JSON, so numbers, quoted strings and whole objects such as
    // the proxy configuration can be patched the same way.
    const std::string text = patchedFixture("valid-path.json", {{c.key, c.json}});
    // An empty failure text marks a value that must build.
    if (std::string_view(c.failure).empty()) {
      EXPECT_NO_THROW(VYTServerConfig::fromJSONText(text));
      continue;
    }
    // The capture starts after patching, so only lines from the build are counted, and exactly one
    // is expected.
    const LogCapture log;
    EXPECT_THROW(VYTServerConfig::fromJSONText(text), zrb::config::exception::ConfigError);
    expectLogged(log, {c.failure});
  }
}

// valid-path.json omits these optional keys. Each plain getter then returns its default, and each
// Optional getter reports the key as absent rather than holding the default.
TEST(VYTServerConfigTest, AbsentOptionalKeysGiveTheDefaults) {
  const VYTServerConfig config = VYTServerConfig::fromJSONText(fixtureText("valid-path.json"));
  const auto& kvr = config.getKVRClientConfig();
  EXPECT_EQ(config.getIOWorkerThreads(), 8u);
  EXPECT_EQ(config.getIOLogCapacity(), 1000u);
  EXPECT_EQ(config.getIOStatusPrintInterval(), 3600u);
  EXPECT_EQ(kvr.getUpdateInterval(), 3600u);
  EXPECT_EQ(kvr.getReadWriteTimeout(), 20000u);
  EXPECT_EQ(kvr.getLogCapacity(), 1000u);
  EXPECT_EQ(config.getReadWriteTimeout(), 600000u);
  EXPECT_EQ(config.getConnectionReadWriteTimeout(), 60000u);
  // Absent maximumClientConnections stays empty; only its Optional getter is checked.
  EXPECT_FALSE(config.getMaximumClientConnectionsOptional());
  EXPECT_EQ(config.getMaximumClientConnectionsPerUser(), 32u);
  EXPECT_EQ(config.getMaximumPortalConnections(), 64u);
  EXPECT_EQ(config.getMaximumPortalConnectionsPerSource(), 16u);
  EXPECT_FALSE(config.getIOWorkerThreadsOptional());
  EXPECT_FALSE(config.getIOLogCapacityOptional());
  EXPECT_FALSE(config.getIOStatusPrintIntervalOptional());
  EXPECT_FALSE(kvr.getUpdateIntervalOptional());
  EXPECT_FALSE(kvr.getReadWriteTimeoutOptional());
  EXPECT_FALSE(kvr.getLogCapacityOptional());
  EXPECT_FALSE(config.getReadWriteTimeoutOptional());
  EXPECT_FALSE(config.getConnectionReadWriteTimeoutOptional());
  EXPECT_FALSE(config.getMaximumClientConnectionsPerUserOptional());
  EXPECT_FALSE(config.getMaximumPortalConnectionsOptional());
  EXPECT_FALSE(config.getMaximumPortalConnectionsPerSourceOptional());
  EXPECT_EQ(kvr.getACLExpirationInterval(), 600u);
  // Without a proxy configuration the proxy pointer is null.
  EXPECT_EQ(config.getProxy(), nullptr);
}

// In path form the getters return the paths as written, and the objects are loaded from those
// files.
TEST(VYTServerConfigTest, PathFormKeepsThePathsAndLoadsTheirObjects) {
  const ConfigMaterial& m = ConfigMaterial::get();
  const VYTServerConfig config = VYTServerConfig::fromJSONText(fixtureText("valid-path.json"));
  EXPECT_EQ(config.getPort(), 8443u);
  EXPECT_EQ(config.getStoragePath(), "gateway/data");
  EXPECT_EQ(config.getPrivateKeyPath(), m.tokenPath);
  EXPECT_EQ(config.getTrustedRootCAsPath(), m.rootPath);
  EXPECT_EQ(config.getKVRClientConfig().getPublicKeyPath(), m.portalKeyPath);
  // The token's certificate is compared with the test material's root certificate.
  EXPECT_TRUE(config.getToken()->getCertificate()->equals(*m.root));
  EXPECT_TRUE(config.getKVRClientConfig().getSignaturePublicKey()->equals(*m.portalKey));
  EXPECT_EQ(config.getSecurityContextPassword(), "storage-password");
}

// In inline form no path getter holds a value, yet the token and portal key are still loaded.
TEST(VYTServerConfigTest, InlineFormHasEveryValueAsWritten) {
  const ConfigMaterial& m = ConfigMaterial::get();
  const LogCapture log;
  const VYTServerConfig config = VYTServerConfig::fromJSONText(fixtureText("valid-inline.json"));
  EXPECT_EQ(config.getPort(), 9000u);
  EXPECT_FALSE(config.getPrivateKeyPath());
  EXPECT_FALSE(config.getTrustedRootCAsPath());
  EXPECT_FALSE(config.getKVRClientConfig().getPublicKeyPath());
  EXPECT_TRUE(config.getToken()->getCertificate()->equals(*m.root));
  EXPECT_TRUE(config.getKVRClientConfig().getSignaturePublicKey()->equals(*m.portalKey));
  // Zero is accepted for both because their ranges start at 0 (see the range table).
  EXPECT_EQ(config.getIOLogCapacity(), 0u);
  EXPECT_EQ(config.getIOStatusPrintInterval(), 0u);
  EXPECT_EQ(config.getIOWorkerThreads(), 2u);
  // The connection read/write timeout of 1 below is the lowest value its range allows.
  EXPECT_EQ(config.getSkipRevocationChecks(), true);
  // One intermediate remains after the build; the root CA in the list is the entry reported below.
  ASSERT_EQ(config.getAdditionalIntermediates().size(), 1u);
  EXPECT_EQ(config.getProxyUsername(), "proxy-user");
  EXPECT_EQ(config.getProxyPassword(), "proxy-password");
  ASSERT_NE(config.getProxy(), nullptr);
  EXPECT_EQ(config.getProxy()->getProxyHost(), "proxy.example");
  EXPECT_EQ(config.getProxy()->getProxyPort(), 3128);
  EXPECT_EQ(config.getProxy()->getExceptions(),
            (std::vector<std::string>{"intranet.example", "10.0.0.1"}));
  EXPECT_FALSE(config.getProxy()->getUseTLS());
  const auto& kvr = config.getKVRClientConfig();
  EXPECT_EQ(kvr.getKvrUrl(), "https://kvr.example/portal/");
  EXPECT_EQ(kvr.getACLExpirationInterval(), 259200u);
  EXPECT_EQ(kvr.getUpdateInterval(), 120u);
  EXPECT_EQ(kvr.getReadWriteTimeout(), 15000u);
  EXPECT_EQ(kvr.getLogCapacity(), 0u);
  EXPECT_EQ(config.getReadWriteTimeout(), 300000u);
  EXPECT_EQ(config.getConnectionReadWriteTimeout(), 1u);
  // gtest compares the std::optional with 5000 directly, which fails if it is empty.
  EXPECT_EQ(config.getMaximumClientConnectionsOptional(), 5000u);
  EXPECT_EQ(config.getMaximumClientConnectionsPerUser(), 3u);
  EXPECT_EQ(config.getMaximumPortalConnections(), 20u);
  EXPECT_EQ(config.getMaximumPortalConnectionsPerSource(), 2u);
  // Only the dropped root CA is reported.
  const auto lines = log.lines();
  // Exactly one line is logged while building this fixture. It is compared by prefix because the
  // rest of the text names the certificate.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, Logger::kWarning);
  EXPECT_EQ(lines[0].text.rfind("Certificate is not an intermediate, skipping: ", 0), 0u);
}

// Version-1 files build without an explicit upgrade. Without its own storage password, the
// security context password equals ConfigMaterial::kPassword.
TEST(VYTServerConfigTest, VersionOneFilesAreMigratedOnRead) {
  const VYTServerConfig migrated = VYTServerConfig::fromJSONText(fixtureText("version-1.json"));
  EXPECT_EQ(migrated.getSecurityContextPassword(), ConfigMaterial::kPassword);
  EXPECT_EQ(migrated.getKVRClientConfig().getACLExpirationInterval(), 1u);

  // With its own storage password, a version-1 file keeps that password and its own ACL expiration
  // of 30.
  const VYTServerConfig own =
      VYTServerConfig::fromJSONText(fixtureText("version-1-storage-password.json"));
  EXPECT_EQ(own.getSecurityContextPassword(), "own-storage-password");
  EXPECT_EQ(own.getKVRClientConfig().getACLExpirationInterval(), 30u);
}

// Raw pointers are compared, so copying a configuration shares the loaded token, root CA, proxy
// and portal key instead of reloading or duplicating them.
TEST(VYTServerConfigTest, CopiesShareEverythingLoaded) {
  const VYTServerConfig config = VYTServerConfig::fromJSONText(fixtureText("valid-inline.json"));
  const VYTServerConfig copy = config;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(copy.getToken().get(), config.getToken().get());
  EXPECT_EQ(copy.getTrustedRootCAs()[0].get(), config.getTrustedRootCAs()[0].get());
  EXPECT_EQ(copy.getProxy().get(), config.getProxy().get());
  EXPECT_EQ(copy.getKVRClientConfig().getSignaturePublicKey().get(),
            config.getKVRClientConfig().getSignaturePublicKey().get());
}

// The three-record overload builds a port of 80, below the 1024 minimum. The same data through the
// whole-document overload throws ConfigError.
TEST(VYTServerConfigTest, ThreeRecordFormChecksNeitherPortNorVersion) {
  VYTConfigurationData data = parseConfigurationText(fixtureText("valid-path.json"));
  data.serverConfig->port = 80;
  const VYTServerConfig config = VYTServerConfig::makeConfiguration(
      *data.serverConfig, *data.kvrClientConfig, *data.vytServerConfig);
  EXPECT_EQ(config.getPort(), 80u);
  // data is moved here and not used afterwards.
  EXPECT_THROW(VYTServerConfig::makeConfiguration(std::move(data)),
               zrb::config::exception::ConfigError);
}

}  // namespace
}  // namespace vyt::config
