// The immutable server and portal-client configurations: what the builders load and keep, the
// defaults of the getters, the intermediate-certificate filter and the guards.

#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/logging/Logger.h"
#include "shared/config/KVRClientConfig.h"
#include "shared/config/ProxyConfigFactory.h"
#include "shared/config/ServerConfig.h"
#include "shared/exception/ConfigError.h"
#include "shared/exception/IllegalStateException.h"

namespace zrb::config {
namespace {

using quarn::logging::Logger;
using testing::ConfigMaterial;
using testing::inlineKVRRecord;
using testing::LogCapture;
using testing::LogLine;
using testing::pathServerRecord;
using testing::sharedFixturePath;

// Loads a shared fixture PEM file and returns its certificate as single-line Base64, the form that
// inline certificate entries take.
std::string base64Of(const char* fixture) {
  return ConfigMaterial::readBase64Certificate(sharedFixturePath(fixture));
}

// Fields set in the record come back unchanged, and each path getter returns the path that was
// loaded. Unset I/O fields read as the defaults 1000, 3600 and 8, while their Optional getters
// stay empty, so a caller can tell a default from a configured value.
TEST(ServerConfigTest, PathFormLoadsTokenAndRootsAndAppliesDefaults) {
  const ConfigMaterial& m = ConfigMaterial::get();
  const ServerConfig config = ServerConfig::makeConfiguration(pathServerRecord());
  EXPECT_EQ(config.getPort(), 8443u);
  EXPECT_EQ(config.getStoragePath(), "data");
  EXPECT_EQ(config.getPrivateKeyPassword(), ConfigMaterial::kPassword);
  EXPECT_EQ(config.getPrivateKeyPath(), m.tokenPath);
  EXPECT_EQ(config.getSecurityContextPassword(), "storage-password");
  ASSERT_NE(config.getToken(), nullptr);
  EXPECT_TRUE(config.getToken()->isUnlocked());
  EXPECT_TRUE(config.getToken()->getCertificate()->equals(*m.root));
  ASSERT_EQ(config.getTrustedRootCAs().size(), 1u);
  EXPECT_TRUE(config.getTrustedRootCAs()[0]->equals(*m.root));
  EXPECT_EQ(config.getTrustedRootCAsPath(), m.rootPath);

  EXPECT_EQ(config.getIOLogCapacity(), 1000u);
  EXPECT_EQ(config.getIOStatusPrintInterval(), 3600u);
  EXPECT_EQ(config.getIOWorkerThreads(), 8u);
  EXPECT_FALSE(config.getIOLogCapacityOptional());
  EXPECT_FALSE(config.getIOStatusPrintIntervalOptional());
  EXPECT_FALSE(config.getIOWorkerThreadsOptional());
  // Unset proxy credentials read as empty strings through the plain getters, while the Optional
  // getters show that they were never set.
  EXPECT_EQ(config.getProxyUsername(), "");
  EXPECT_EQ(config.getProxyPassword(), "");
  EXPECT_FALSE(config.getProxyUsernameOptional());
  EXPECT_FALSE(config.getProxyPasswordOptional());
  // Without a proxy record, no proxy object is built.
  EXPECT_EQ(config.getProxy(), nullptr);
  EXPECT_FALSE(config.getSkipRevocationChecks());
  EXPECT_TRUE(config.getAdditionalIntermediates().empty());
}

// When both the key and the roots are given inline, the path getters are empty, but the token and
// roots still load from the inline text.
TEST(ServerConfigTest, InlineFormsHaveNoPaths) {
  const ConfigMaterial& m = ConfigMaterial::get();
  ServerConfigData data = pathServerRecord();
  data.privateKeyPath.reset();
  data.privateKeyInline = m.tokenBase64;
  data.trustedRootCAsPath.reset();
  data.trustedRootCAsInline = CertificateDataList{{m.rootPEM}};
  const ServerConfig config = ServerConfig::makeConfiguration(std::move(data));
  EXPECT_FALSE(config.getPrivateKeyPath());
  EXPECT_FALSE(config.getTrustedRootCAsPath());
  EXPECT_TRUE(config.getToken()->getCertificate()->equals(*m.root));
  ASSERT_EQ(config.getTrustedRootCAs().size(), 1u);
}

// Zero is kept as configured instead of being replaced by the default. 255 is accepted because the
// worker-thread range checked below runs from 1 to 255.
TEST(ServerConfigTest, ConfiguredValuesWinOverDefaultsEvenWhenZero) {
  ServerConfigData data = pathServerRecord();
  data.ioLogCapacity = 0;
  data.ioStatusPrintInterval = 0;
  data.ioWorkerThreads = 255;
  data.proxyUsername = "user";
  data.skipRevocationChecks = true;
  const ServerConfig config = ServerConfig::makeConfiguration(std::move(data));
  EXPECT_EQ(config.getIOLogCapacity(), 0u);
  // The Optional getter holds 0, not empty, which is what keeps a configured zero apart from an
  // unset field.
  EXPECT_EQ(config.getIOLogCapacityOptional(), 0u);
  EXPECT_EQ(config.getIOStatusPrintInterval(), 0u);
  EXPECT_EQ(config.getIOWorkerThreads(), 255u);
  EXPECT_EQ(config.getProxyUsername(), "user");
  // Setting only the username leaves the password empty.
  EXPECT_EQ(config.getProxyPassword(), "");
  EXPECT_EQ(config.getSkipRevocationChecks(), true);
}

// Of the four entries, the fixture root CA and the test root (the token's own certificate) are not
// intermediates. Each one is dropped with a warning, and the two intermediates keep their order.
TEST(ServerConfigTest, OnlyIntermediateCAsAreKeptInTheirOrder) {
  ServerConfigData data = pathServerRecord();
  data.additionalIntermediates = CertificateDataList{{base64Of("intermediate-ca.pem")},
                                                     {base64Of("root-ca.pem")},
                                                     {ConfigMaterial::get().rootBase64},
                                                     {base64Of("second-intermediate-ca.pem")}};
  const LogCapture log;
  const ServerConfig config = ServerConfig::makeConfiguration(std::move(data));
  const CertificateList& kept = config.getAdditionalIntermediates();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0]->getSubject()->getAttributeValues("CN"),
            std::vector<std::string>{"ZRB Test Intermediate CA"});
  EXPECT_EQ(kept[1]->getSubject()->getAttributeValues("CN"),
            std::vector<std::string>{"ZRB Test Second Intermediate CA"});
  const auto lines = log.lines();
  // There is one warning per dropped entry, in input order: first the fixture root, then the
  // token's certificate, whose text carries "ZRB Server".
  ASSERT_EQ(lines.size(), 2u);
  for (const LogLine& line : lines) {
    EXPECT_EQ(line.level, Logger::kWarning);
    EXPECT_EQ(line.text.rfind("Certificate is not an intermediate, skipping: ", 0), 0u);
  }
  EXPECT_NE(lines[0].text.find("ZRB Test Root CA"), std::string::npos) << lines[0].text;
  EXPECT_NE(lines[1].text.find("ZRB Server"), std::string::npos) << lines[1].text;
}

// Each field of the proxy record reaches the built proxy unchanged, including the exception list
// and the TLS flag.
TEST(ServerConfigTest, ProxyIsBuiltFromItsRecord) {
  ServerConfigData data = pathServerRecord();
  data.proxyConfiguration = ProxyConfigData{"proxy.example", 3128, {{"intra", "lab"}}, true};
  const ServerConfig config = ServerConfig::makeConfiguration(std::move(data));
  const auto& proxy = config.getProxy();
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->getProxyHost(), "proxy.example");
  EXPECT_EQ(proxy->getProxyPort(), 3128);
  EXPECT_EQ(proxy->getExceptions(), (std::vector<std::string>{"intra", "lab"}));
  EXPECT_TRUE(proxy->getUseTLS());
}

// An empty host passes the configuration checks, and the platform's IllegalArgumentException ends
// the build without being turned into a ConfigError.
TEST(ServerConfigTest, ProxyThatThePlatformRefusesEndsTheBuildWithItsException) {
  ServerConfigData data = pathServerRecord();
  data.proxyConfiguration = ProxyConfigData{"", 3128, std::vector<std::string>{}, false};
  EXPECT_THROW(ServerConfig::makeConfiguration(std::move(data)),
               quarn::exception::IllegalArgumentException);
}

// Validation does not stop at the first failure. A missing storagePath, 0 worker threads (below 1)
// and proxy port 80 (below 1024) each log one line, in this order, before a single ConfigError is
// thrown.
TEST(ServerConfigTest, FailedChecksAreAllLoggedBeforeOneError) {
  ServerConfigData data = pathServerRecord();
  data.storagePath.reset();
  data.ioWorkerThreads = 0;
  data.proxyConfiguration = ProxyConfigData{"proxy", 80, std::vector<std::string>{}, false};
  const LogCapture log;
  try {
    ServerConfig::makeConfiguration(std::move(data));
    ADD_FAILURE() << "no exception";
  } catch (const exception::ConfigError& e) {
    EXPECT_STREQ(e.what(), "makeConfiguration: Invalid ServerConfigData content");
  }
  EXPECT_EQ(
      log.texts(),
      (std::vector<std::string>{
          "ServerConfigData.storagePath: Field has no value",
          "ServerConfigData.ioWorkerThreads: Field is not in range, value should be from 1 "
          "to 255",
          "ProxyConfigData.port: Field is not in range, value should be from 1024 to 65535"}));
}

// Copies share the loaded token and roots; even the storage-path string has one address, so its
// state is shared and not copied.
TEST(ServerConfigTest, CopiesShareTheLoadedObjects) {
  const ServerConfig config = ServerConfig::makeConfiguration(pathServerRecord());
  const ServerConfig copy = config;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(copy.getToken().get(), config.getToken().get());
  EXPECT_EQ(copy.getTrustedRootCAs()[0].get(), config.getTrustedRootCAs()[0].get());
  EXPECT_EQ(&copy.getStoragePath(), &config.getStoragePath());
}

// The free proxy factory runs its own checks. Port 1024, the lower bound, is accepted; a missing
// port logs one line naming the range and throws.
TEST(ProxyFactoryTest, ChecksItsRecordItself) {
  const auto proxy = makeConfiguration(ProxyConfigData{"p", 1024, {{"x"}}, false});
  EXPECT_EQ(proxy->getProxyPort(), 1024);
  EXPECT_FALSE(proxy->getUseTLS());
  const LogCapture log;
  EXPECT_THROW(
      {
        try {
          makeConfiguration(ProxyConfigData{"p", std::nullopt, {{"x"}}, false});
        } catch (const exception::ConfigError& e) {
          EXPECT_STREQ(e.what(), "makeConfiguration: Invalid ProxyConfigData content");
          throw;
        }
      },
      exception::ConfigError);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"ProxyConfigData.port: Field has no value, "
                                                  "value should be from 1024 to 65535"});
}

// Only aclExpirationInterval comes from the record (600); the other intervals fall back to 3600,
// 20000 and 1000.
TEST(KVRClientConfigTest, KeepsTheLoadedKeyAndAppliesDefaults) {
  const KVRClientConfig config = KVRClientConfig::makeConfiguration(inlineKVRRecord());
  EXPECT_EQ(config.getKvrUrl(), "https://kvr.example/");
  EXPECT_TRUE(config.getSignaturePublicKey()->equals(*ConfigMaterial::get().portalKey));
  EXPECT_FALSE(config.getPublicKeyPath());
  EXPECT_EQ(config.getACLExpirationInterval(), 600u);
  EXPECT_EQ(config.getUpdateInterval(), 3600u);
  EXPECT_EQ(config.getReadWriteTimeout(), 20000u);
  EXPECT_EQ(config.getLogCapacity(), 1000u);
  EXPECT_FALSE(config.getUpdateIntervalOptional());
  EXPECT_FALSE(config.getReadWriteTimeoutOptional());
  EXPECT_FALSE(config.getLogCapacityOptional());

  // Second record: key by path, and extreme values kept as given: 1, the largest 32-bit unsigned
  // value 4294967295, and 0, whose Optional getter holds 0 rather than staying empty.
  KVRClientConfigData data = inlineKVRRecord();
  data.publicKeyInline.reset();
  data.publicKeyPath = ConfigMaterial::get().portalKeyPath;
  data.updateInterval = 1;
  data.readWriteTimeout = 4294967295;
  data.logCapacity = 0;
  const KVRClientConfig configured = KVRClientConfig::makeConfiguration(data);
  EXPECT_EQ(configured.getPublicKeyPath(), ConfigMaterial::get().portalKeyPath);
  EXPECT_EQ(configured.getUpdateInterval(), 1u);
  EXPECT_EQ(configured.getReadWriteTimeout(), 4294967295u);
  EXPECT_EQ(configured.getLogCapacity(), 0u);
  EXPECT_EQ(configured.getLogCapacityOptional(), 0u);
}

// The error names makeConfigurationImpl even though makeConfiguration was called. The key loader's
// own line comes first, so the key is loaded before the check lines for kvrUrl and publicKey are
// written.
TEST(KVRClientConfigTest, FailedChecksRaiseTheImplError) {
  KVRClientConfigData data = inlineKVRRecord();
  data.kvrUrl.reset();
  data.publicKeyInline = "AAAA";
  const LogCapture log;
  try {
    KVRClientConfig::makeConfiguration(data);
    ADD_FAILURE() << "no exception";
  } catch (const exception::ConfigError& e) {
    EXPECT_STREQ(e.what(), "makeConfigurationImpl: Invalid KVRClientConfigData content");
  }
  const auto texts = log.texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].rfind("parsePublicKeyFromPEMBase64String: ", 0), 0u);
  EXPECT_EQ(texts[1], "KVRClientConfigData.kvrUrl: Field has no value");
  EXPECT_EQ(texts[2], "KVRClientConfigData.publicKey: Invalid bytes content");
}

// With a check list that tested nothing, the Impl still finds the missing mandatory interval
// itself. It logs a logic-error line and throws a text different from the failed-checks one.
TEST(KVRClientConfigTest, ImplGuardsAgainstAListThatDidNotTestTheRecord) {
  KVRClientConfigData data = inlineKVRRecord();
  data.aclExpirationInterval.reset();
  ConfigCheckList nothingChecked;
  const LogCapture log;
  try {
    KVRClientConfig::makeConfigurationImpl(data, nothingChecked);
    ADD_FAILURE() << "no exception";
  } catch (const exception::ConfigError& e) {
    EXPECT_STREQ(e.what(),
                 "makeConfigurationImpl: KVRClientConfigData is missing mandatory configuration "
                 "data");
  }
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{{Logger::kError,
                                   "Logic error in KVRClientConfigData validation: Missing "
                                   "mandatory configuration data"}}));
}

// In this form a key that fails to load is not an error, and even a loadable key is not kept: the
// key getter throws IllegalStateException either way.
TEST(KVRClientConfigTest, WithoutKeyIgnoresTheKeyButRefusesToHandItOut) {
  KVRClientConfigData data = inlineKVRRecord();
  data.publicKeyInline = "AAAA";  // fails to load, which does not count here
  const KVRClientConfig config = KVRClientConfig::makeConfigurationWithoutKey(data);
  EXPECT_EQ(config.getKvrUrl(), "https://kvr.example/");
  try {
    config.getSignaturePublicKey();
    ADD_FAILURE() << "no exception";
  } catch (const zrb::exception::IllegalStateException& e) {
    EXPECT_STREQ(e.what(),
                 "If value of the signature public key is null this method should not be called.");
  }
  // Even a loadable key is left out.
  EXPECT_THROW(
      KVRClientConfig::makeConfigurationWithoutKey(inlineKVRRecord()).getSignaturePublicKey(),
      zrb::exception::IllegalStateException);
  // The other checks still count.
  data.kvrUrl.reset();
  // A missing kvrUrl still fails the build, so only the key is exempt from the checks.
  EXPECT_THROW(KVRClientConfig::makeConfigurationWithoutKey(data), exception::ConfigError);
}

}  // namespace
}  // namespace zrb::config
