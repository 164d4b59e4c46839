/*
 * Tests the settings, token and certificate stores of a directory security context. Each fixture
 * test writes through the context opened in SetUp, then checks the data through a second context
 * that reload() loads from the same directory, so only what reached disk can pass. The free tests
 * cover the argument checks of SettingIdentifier and Setting, and stores of a context that was
 * loaded but never opened. They also cover the token store of a volatile context, which has no
 * directory at all.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "quarn/core/HashUtil.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/core/TokenFactory.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/Setting.h"
#include "quarn/io/TestDirectory.h"
#include "quarn/secureio/storage/StorageTestSupport.h"

namespace quarn::secureio {
namespace {

using io::testing::TestDirectory;
using testing::bytesOf;

const std::string kPassword = "stores-test-password";
const std::string kTokenPassword = "token-password";

// Returns a token locked by kTokenPassword, as the token test shows by failing addToken without
// that password.
std::shared_ptr<core::IToken> makeToken(const std::string& commonName) {
  return core::TokenFactory::createSelfSignedTLSClientServerToken(
      core::KeyFactory::kECP256, "Test Org", commonName, 1, bytesOf(kTokenPassword),
      core::PasswordPolicy(0), core::kDefaultOpenSSLIterations);
}

// The stores of a directory context, checked again through a second context loaded from the
// same directory: what they keep must survive the process.
class StoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = SecurityContextFactory::createDirectorySecurityContext(path(), bytesOf(kPassword),
                                                                      core::PasswordPolicy(0));
    ASSERT_TRUE(context_->open(bytesOf(kPassword)));
  }
  // Loads rather than creates, so the new instance sees only what the first context persisted;
  // EXPECT is used because gtest's ASSERT cannot be used in a function that returns a value.
  std::shared_ptr<core::ISecurityContext> reload() {
    auto context = SecurityContextFactory::loadDirectorySecurityContext(path());
    EXPECT_TRUE(context->open(bytesOf(kPassword)));
    return context;
  }
  std::string path() const { return directory_.file("data"); }

  TestDirectory directory_;
  std::shared_ptr<core::ISecurityContext> context_;
};

TEST_F(StoresTest, SettingsRoundTripAndReplace) {
  const io::SettingIdentifier portal(io::SettingIdentifier::kString, "portal token");
  const auto settings = context_->getSettingsStore();
  // A missing setting gives nullptr, not an exception.
  EXPECT_EQ(settings->getSetting(portal), nullptr);
  settings->storeSetting(io::Setting::createStringSetting("portal token", "first"));
  // A second store under the same name replaces the value; after reload "ab12cd" must be found,
  // not "first".
  settings->storeSetting(io::Setting::createStringSetting("portal token", "ab12cd"));
  // An empty value is allowed, unlike an empty name.
  settings->storeSetting(io::Setting::createStringSetting("empty", ""));
  EXPECT_THROW(settings->storeSetting(nullptr), exception::IllegalArgumentException);

  const auto reloaded = reload()->getSettingsStore();
  const auto setting = reloaded->getSetting(portal);
  ASSERT_NE(setting, nullptr);
  EXPECT_EQ(setting->getName(), "portal token");
  EXPECT_EQ(setting->getStringValue(), "ab12cd");
  const auto empty = reloaded->getSetting(io::SettingIdentifier(0, "empty"));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->getStringValue(), "");
  // Names are compared case-sensitively: a different first capital letter finds nothing.
  EXPECT_EQ(reloaded->getSetting(io::SettingIdentifier(0, "Portal token")), nullptr);
}

TEST(SettingIdentifierTest, RejectsUnknownTypesAndEmptyNames) {
  // Type code 1 is refused, and so is an empty name, both for identifiers and for settings.
  EXPECT_THROW(io::SettingIdentifier(1, "name"), exception::IllegalArgumentException);
  EXPECT_THROW(io::SettingIdentifier(0, ""), exception::IllegalArgumentException);
  EXPECT_THROW(io::Setting::createStringSetting("", "value"), exception::IllegalArgumentException);
}

TEST_F(StoresTest, TokensRoundTripUnlockedByFingerprint) {
  const auto token = makeToken("ZRB Server");
  const std::string fingerprint = token->getFingerprint(core::HashUtil::kSHA1);
  const auto tokens = context_->getTokenStore();
  // Locked tokens need their password.
  EXPECT_THROW(tokens->addToken(token), exception::IllegalStateException);
  EXPECT_THROW(tokens->addToken(token, bytesOf("wrong")),
               exception::SecurityFrameworkRuntimeException);
  EXPECT_THROW(tokens->findTokenByFingerprint(fingerprint), exception::TokenException);
  tokens->addToken(token, bytesOf(kTokenPassword));
  tokens->addToken(token);  // again: no second index entry

  const auto reloaded = reload()->getTokenStore();
  // A reloaded token store must be initialized before listing or lookups.
  reloaded->initialize();
  // Exactly one fingerprint after two adds shows the repeated add left no duplicate.
  EXPECT_EQ(reloaded->getTokenFingerprints(), std::vector<std::string>{fingerprint});
  std::string upper = fingerprint;
  // The upper-cased copy checks that lookup by fingerprint ignores letter case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& key : {fingerprint, upper}) {
    SCOPED_TRACE(key);
    const auto found = reloaded->findTokenByFingerprint(key);
    ASSERT_NE(found, nullptr);
    // The token comes back unlocked after reload, although no token password was given to the new
    // context.
    EXPECT_TRUE(found->isUnlocked());
    EXPECT_TRUE(found->getCertificate()->equals(*token->getCertificate()));
    EXPECT_TRUE(found->getKeyPair()->getPublicKey()->equals(*token->getPublicKey()));
  }
  EXPECT_THROW(reloaded->findTokenByFingerprint(std::string(40, '0')), exception::TokenException);
  // A string shaped like a relative path is refused with the same exception as an unknown
  // fingerprint.
  EXPECT_THROW(reloaded->findTokenByFingerprint("../context.json"), exception::TokenException);
}

TEST_F(StoresTest, CertificatesRoundTripInImportOrderWithoutDuplicates) {
  const auto first = makeToken("first")->getCertificate();
  const auto second = makeToken("second")->getCertificate();
  const auto certificates = context_->getCertificateStore();
  EXPECT_TRUE(certificates->getCertificates().empty());
  certificates->importCertificate(first);
  certificates->importCertificate(second);
  // Importing the same certificate again is ignored, which the count of two confirms.
  certificates->importCertificate(first);
  EXPECT_THROW(certificates->importCertificate(nullptr), exception::IllegalArgumentException);
  EXPECT_EQ(certificates->getCertificates().size(), 2u);

  const auto reloaded = reload()->getCertificateStore();
  reloaded->initialize();
  const auto stored = reloaded->getCertificates();
  ASSERT_EQ(stored.size(), 2u);
  // The reloaded store keeps import order, first before second.
  EXPECT_TRUE(stored[0]->equals(*first));
  EXPECT_TRUE(stored[1]->equals(*second));
}

TEST_F(StoresTest, StoresOfAClosedContextRefuseWork) {
  // Loaded but never opened: every store refuses work with IllegalStateException.
  const auto closed = SecurityContextFactory::loadDirectorySecurityContext(path());
  EXPECT_THROW(closed->getSettingsStore()->getSetting(io::SettingIdentifier(0, "x")),
               exception::IllegalStateException);
  EXPECT_THROW(closed->getTokenStore()->initialize(), exception::IllegalStateException);
  EXPECT_THROW(closed->getCertificateStore()->getCertificates(), exception::IllegalStateException);
}

TEST(VolatileStoresTest, TokenAddedToAVolatileContextIsFoundAgain) {
  // A volatile context keeps its data only in memory, so the token is looked up again in the same
  // context.
  const auto context = SecurityContextFactory::createVolatileSecurityContext(
      bytesOf(kPassword), core::PasswordPolicy(0));
  ASSERT_TRUE(context->open(bytesOf(kPassword)));
  const auto token = makeToken("ZRB Server");
  context->getTokenStore()->addToken(token, bytesOf(kTokenPassword));
  const auto found = context->getTokenStore()->findTokenByFingerprint(
      token->getFingerprint(core::HashUtil::kSHA1));
  EXPECT_TRUE(found->getCertificate()->equals(*token->getCertificate()));
}

}  // namespace
}  // namespace quarn::secureio
