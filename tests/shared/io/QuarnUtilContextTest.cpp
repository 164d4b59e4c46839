/*
 * Runs QuarnUtil's security-context helpers against a directory-backed context. SetUp creates a
 * new context in a scratch directory for each test and opens it with a fixed storage password.
 * reload() loads the same directory again to model a later start of the daemon. The tests cover
 * null-argument messages, persisting imported certificates and a token bound to a setting, lookup
 * by setting, the TLS restriction, intermediate lookup and trust evaluation, all with the shared
 * test certificate chain.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "QuarnUtilTestSupport.h"
#include "quarn/core/HashUtil.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/Setting.h"
#include "quarn/logging/Logger.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "quarn/secureio/TLSConfigurationManager.h"
#include "quarn/secureio/TestCertificateChain.h"
#include "quarn/secureio/TrustEvaluatorFactory.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/exception/IllegalStateException.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::io {
namespace {

using quarn::secureio::SecurityContextFactory;
using quarn::secureio::TLSConfigurationManager;
using quarn::secureio::TrustEvaluatorFactory;
using quarn::secureio::testing::TestCertificateChain;

const std::string kStoragePassword = "inaeqtmbHahegwrIdylrhae";
const std::string kTokenPassword = "token password";
const std::string kPortalSetting = "kvr-token";

quarn::base::SecureBytes storagePassword() {
  // A new SecureBytes is built from the constant on each call, so each create and open call
  // receives its own buffer.
  return quarn::base::SecureBytes(kStoragePassword.begin(), kStoragePassword.end());
}

// The message of `call`'s zrb::exception::IllegalArgumentException, or "<none>".
template <typename Call>
std::string argumentError(Call call) {
  try {
    call();
  } catch (const zrb::exception::IllegalArgumentException& e) {
    return e.what();
  }
  return "<none>";
}

class QuarnUtilContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ASSERTs stop the test in SetUp when the chain has no leaf or the new storage does not
    // open.
    ASSERT_NE(pki_.leaf, nullptr);
    context_ = SecurityContextFactory::createDirectorySecurityContext(
        storagePath(), storagePassword(), quarn::core::PasswordPolicy(0));
    ASSERT_TRUE(context_->open(storagePassword()));
  }

  // The storage as the next start of the daemon finds it.
  QuarnUtil::SecurityContextPtr reload() {
    // Loading does not open the storage; the open must succeed for the reloaded context to be
    // usable, as PreparingAClosedStorageRaises shows.
    auto context = SecurityContextFactory::loadDirectorySecurityContext(storagePath());
    EXPECT_TRUE(context->open(storagePassword()));
    return context;
  }
  std::string storagePath() const { return directory_.file("data"); }

  // Held by reference to the chain that TestCertificateChain::get() returns, so every test uses
  // the same certificates.
  const TestCertificateChain& pki_ = TestCertificateChain::get();
  test_support::ScratchDirectory directory_;
  QuarnUtil::SecurityContextPtr context_;
};

TEST_F(QuarnUtilContextTest, NullArgumentsAreNamed) {
  const QuarnUtil::SecurityContextPtr none;
  // prepareSecurityContext has its own message, and the other helpers use the generic null-pointer
  // form that names the argument.
  EXPECT_EQ(argumentError([&] { QuarnUtil::prepareSecurityContext(none); }),
            "Security context cannot be null");
  EXPECT_EQ(argumentError([&] { QuarnUtil::importCertificates(none, {}); }),
            "Invalid (smart) null pointer argument for: 'security context'");
  EXPECT_EQ(argumentError([&] { QuarnUtil::findTokenBySetting(none, kPortalSetting); }),
            "Invalid (smart) null pointer argument for: 'security context'");
  // With both arguments null, the context is checked and named first.
  EXPECT_EQ(argumentError([&] { QuarnUtil::storeTokenWithSetting(none, nullptr, kPortalSetting); }),
            "Invalid (smart) null pointer argument for: 'security context'");
  EXPECT_EQ(
      argumentError([&] { QuarnUtil::storeTokenWithSetting(context_, nullptr, kPortalSetting); }),
      "Invalid (smart) null pointer argument for: 'token'");
}

TEST_F(QuarnUtilContextTest, PreparedStorageServesWhatEarlierStartsImported) {
  const auto token = QuarnUtil::createGatewayToken(kTokenPassword);
  QuarnUtil::prepareSecurityContext(context_);
  // Import order is kept across the reload: the intermediate is stored first, then otherRoot.
  QuarnUtil::importCertificates(context_, {pki_.intermediate, pki_.otherRoot});
  QuarnUtil::storeTokenWithSetting(context_, token, kPortalSetting);

  const auto next = reload();
  QuarnUtil::prepareSecurityContext(next);
  const auto stored = next->getCertificateStore()->getCertificates();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_TRUE(stored[0]->equals(*pki_.intermediate));
  EXPECT_TRUE(stored[1]->equals(*pki_.otherRoot));
  const auto found = QuarnUtil::findTokenBySetting(next, kPortalSetting);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->getCertificate()->equals(*token->getCertificate()));
  // The token found after the reload is already unlocked, without the token password being given
  // again.
  EXPECT_TRUE(found->isUnlocked());
  // Imported certificates are not trusted roots.
  EXPECT_TRUE(TrustEvaluatorFactory::getTrustedRootCAs(next).empty());
}

TEST_F(QuarnUtilContextTest, PreparingAClosedStorageRaises) {
  const auto closed = SecurityContextFactory::loadDirectorySecurityContext(storagePath());
  EXPECT_THROW(QuarnUtil::prepareSecurityContext(closed), quarn::exception::IllegalStateException);
}

TEST_F(QuarnUtilContextTest, TokenSettingLookups) {
  zrb::testing::LogCapture log;
  // An absent setting gives no token and no log line.
  EXPECT_EQ(QuarnUtil::findTokenBySetting(context_, kPortalSetting), nullptr);
  EXPECT_TRUE(log.take().empty());

  // A setting that names a token the store does not hold: an error line, and no token.
  context_->getSettingsStore()->storeSetting(
      quarn::io::Setting::createStringSetting(kPortalSetting, std::string(40, 'b')));
  EXPECT_EQ(QuarnUtil::findTokenBySetting(context_, kPortalSetting), nullptr);
  EXPECT_TRUE(
      log.loggedOnce(quarn::logging::Logger::kError, std::string(40, 'b') + " in the token store"));

  const auto token = QuarnUtil::createGatewayToken(kTokenPassword);
  QuarnUtil::storeTokenWithSetting(context_, token, kPortalSetting);
  const auto setting = context_->getSettingsStore()->getSetting(
      quarn::io::SettingIdentifier(QuarnUtil::kTokenSettingType, kPortalSetting));
  ASSERT_NE(setting, nullptr);
  // The stored setting, under kTokenSettingType and the setting name, holds the token's SHA-1
  // fingerprint.
  EXPECT_EQ(setting->getStringValue(), token->getFingerprint(quarn::core::HashUtil::kSHA1));
  const auto found = QuarnUtil::findTokenBySetting(context_, kPortalSetting);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->getCertificate()->equals(*token->getCertificate()));
  // No captured line may contain the token password.
  for (const auto& line : log.take()) {
    EXPECT_EQ(line.text.find(kTokenPassword), std::string::npos) << line.text;
  }
}

TEST_F(QuarnUtilContextTest, RestrictTLSDropsTheFirstX25519AndSetsTheLevel) {
  struct Case {
    std::string groups;
    int level;
    std::string expectedGroups;
  };
  // Only the first entry that exactly equals "X25519" is removed, case-sensitively, so "x25519"
  // stays and a later duplicate survives. A sole "X25519" leaves an empty list. The level always
  // becomes the one passed in.
  const std::vector<Case> cases = {
      {"X25519:P-256:P-384", 2, "P-256:P-384"},
      {"X25519:P-256", 3, "P-256"},
      {"P-256:X25519", 1, "P-256"},
      {"P-256:P-384", 4, "P-256:P-384"},
      {"X25519:P-256:X25519", 2, "P-256:X25519"},
      {"x25519:P-256", 2, "x25519:P-256"},
      {"X25519", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.groups);
    auto configuration = TLSConfigurationManager::getTLSConfigurationForContext(context_);
    configuration->setTLSSupportedGroups(c.groups);
    // Resetting the level to 0 before each case shows that the final level comes from restrictTLS.
    configuration->setSecurityLevel(0);
    TLSConfigurationManager::setTLSConfigurationForContext(context_, configuration);

    QuarnUtil::restrictTLS(context_, c.level);
    const auto restricted = TLSConfigurationManager::getTLSConfigurationForContext(context_);
    EXPECT_EQ(restricted->getTLSSupportedGroups(), c.expectedGroups);
    EXPECT_EQ(restricted->getSecurityLevel(), c.level);
  }
}

TEST_F(QuarnUtilContextTest, IntermediateCAsComeFromTheChainInOrder) {
  // With no imported intermediate and no trusted root, the lookup finds nothing.
  EXPECT_TRUE(
      QuarnUtil::getIntermediateCAs(pki_.leaf, context_, nullptr, nullptr, nullptr).empty());
  QuarnUtil::importCertificates(context_, {pki_.intermediate});
  TrustEvaluatorFactory::setTrustedRootCAs(context_, {pki_.root});
  // Once the intermediate is imported and the root trusted, the leaf's chain yields just the
  // intermediate.
  const auto intermediates =
      QuarnUtil::getIntermediateCAs(pki_.leaf, context_, nullptr, nullptr,
                                    quarn::secureio::NetworkConfig::createDefaultNetworkConfig());
  ASSERT_EQ(intermediates.size(), 1u);
  EXPECT_TRUE(intermediates[0]->equals(*pki_.intermediate));
  // Neither the leaf nor the self-issued root is an intermediate.
  EXPECT_TRUE(
      QuarnUtil::getIntermediateCAs(pki_.root, context_, nullptr, nullptr, nullptr).empty());
}

TEST_F(QuarnUtilContextTest, EvaluateTrustRaisesWithTheNameAndTheReason) {
  const auto config = quarn::secureio::TrustChainBuilderConfig::createDefaultConfig(
      nullptr, nullptr, nullptr, 0, 0);
  // Trust needs the root among the context's trusted roots; the intermediate is passed explicitly
  // in the first call.
  TrustEvaluatorFactory::setTrustedRootCAs(context_, {pki_.root});
  EXPECT_NO_THROW(QuarnUtil::evaluateTrust(context_, config, 2, pki_.leaf, {pki_.intermediate},
                                           "portal certificate"));
  try {
    QuarnUtil::evaluateTrust(context_, config, 2, pki_.leaf, {}, "portal certificate");
    ADD_FAILURE() << "an incomplete chain was trusted";
  } catch (const zrb::exception::IllegalStateException& e) {
    // The message is the given name, then " does not conform to security requirements! ", then the
    // reason from the chain evaluation.
    EXPECT_STREQ(e.what(),
                 "portal certificate does not conform to security requirements! no chain to a "
                 "trusted root certificate");
  }
  // The context's certificate store completes the chain.
  QuarnUtil::importCertificates(context_, {pki_.intermediate});
  EXPECT_NO_THROW(QuarnUtil::evaluateTrust(context_, config, 2, pki_.leaf, {}, "leaf"));
  // The expired leaf is refused even though the store completes its chain.
  EXPECT_THROW(QuarnUtil::evaluateTrust(context_, config, 2, pki_.expiredLeaf, {}, "expired"),
               zrb::exception::IllegalStateException);
}

}  // namespace
}  // namespace zrb::io
