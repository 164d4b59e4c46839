/*
 * Tests how the TLS and proxy configuration managers keep settings per security context. Each
 * fixture test works on a freshly made and opened volatile context, and reads back through the
 * same manager calls it wrote with. The cases check that a fetched TLS configuration is a detached
 * copy until it is stored back, that host bindings ignore case and one trailing dot, that a token
 * bound as an object stays out of the token store, and that a proxy can be set, replaced and
 * removed. A last test checks that each manager refuses a null context.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "quarn/core/HashUtil.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/core/TokenFactory.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/secureio/ProxyConfigurationManager.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "quarn/secureio/TLSConfigurationManager.h"
#include "quarn/secureio/TrustEvaluatorFactory.h"

namespace quarn::secureio {
namespace {

// One password serves to create and open each context and to protect the tokens the tests create.
const std::string kPassword = "settings-test-password";

// Builds a new SecureBytes holding kPassword on each call, so every call site gets its own buffer.
base::SecureBytes password() { return base::SecureBytes(kPassword.begin(), kPassword.end()); }

class ContextSettingsTest : public ::testing::Test {
 protected:
  // gtest makes a new fixture object per test, so no binding, token or proxy carries over between
  // tests.
  void SetUp() override {
    context_ =
        SecurityContextFactory::createVolatileSecurityContext(password(), core::PasswordPolicy(0));
    // ASSERT_TRUE in SetUp stops the test before its body when opening fails, so no body runs
    // against a closed context.
    ASSERT_TRUE(context_->open(password()));
  }
  std::shared_ptr<core::ISecurityContext> context_;
};

TEST_F(ContextSettingsTest, TLSConfigurationIsACopyUntilStoredBack) {
  const auto configuration = TLSConfigurationManager::getTLSConfigurationForContext(context_);
  // A new context starts from these defaults.
  EXPECT_EQ(configuration->getTLSSupportedGroups(), "X25519:P-256:P-384");
  EXPECT_EQ(configuration->getSecurityLevel(), 2);
  configuration->setTLSSupportedGroups("P-256:P-384");
  configuration->setSecurityLevel(3);
  // The setters on the fetched object have not reached the context, which still reports level 2.
  EXPECT_EQ(TLSConfigurationManager::getTLSConfigurationForContext(context_)->getSecurityLevel(),
            2);
  // Writing the object back is the only step here that changes what later reads return.
  TLSConfigurationManager::setTLSConfigurationForContext(context_, configuration);
  const auto stored = TLSConfigurationManager::getTLSConfigurationForContext(context_);
  EXPECT_EQ(stored->getTLSSupportedGroups(), "P-256:P-384");
  EXPECT_EQ(stored->getSecurityLevel(), 3);
  // Both 6 and -1 are refused by the setter itself, while 2 and 3 were accepted above.
  EXPECT_THROW(configuration->setSecurityLevel(6), exception::IllegalArgumentException);
  EXPECT_THROW(configuration->setSecurityLevel(-1), exception::IllegalArgumentException);
  EXPECT_THROW(TLSConfigurationManager::setTLSConfigurationForContext(context_, nullptr),
               exception::IllegalArgumentException);
}

TEST_F(ContextSettingsTest, TokensAreBoundToHostNamesWithoutCaseOrTrailingDot) {
  const auto token = core::TokenFactory::createSelfSignedTLSClientServerToken(
      core::KeyFactory::kECP256, "Test Org", "ZRB Server", 1, password(), core::PasswordPolicy(0),
      core::kDefaultOpenSSLIterations);
  // The token goes into the context's store, so a lookup by fingerprint can find it there.
  context_->getTokenStore()->addToken(token, password());
  const std::string fingerprint = token->getFingerprint(core::HashUtil::kSHA1);

  // A host with no binding gives null rather than throwing.
  EXPECT_EQ(TLSConfigurationManager::getTokenForHost(context_, "portal.example"), nullptr);
  // Bound with mixed case and a trailing dot; the loop shows that lowercase, uppercase and
  // trailing-dot spellings all reach the same binding.
  TLSConfigurationManager::setTokenFingerprintForHost(context_, fingerprint, "Portal.Example.");
  for (const std::string host : {"portal.example", "PORTAL.example", "portal.example."}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(TLSConfigurationManager::getTokenFingerprintForHost(context_, host), fingerprint);
    const auto found = TLSConfigurationManager::getTokenForHost(context_, host);
    ASSERT_NE(found, nullptr);
    // Certificates are compared with equals rather than by pointer, so the check holds whatever
    // object the store returns.
    EXPECT_TRUE(found->getCertificate()->equals(*token->getCertificate()));
  }
  // An unbound host gives an empty fingerprint, not an exception.
  EXPECT_EQ(TLSConfigurationManager::getTokenFingerprintForHost(context_, "other.example"), "");
  // Forty 'a' characters make a fingerprint that no stored token has; a binding to it makes the
  // lookup throw, unlike an unbound host, which gives null.
  TLSConfigurationManager::setTokenFingerprintForHost(context_, std::string(40, 'a'),
                                                      "portal.example");
  EXPECT_THROW(TLSConfigurationManager::getTokenForHost(context_, "portal.example"),
               exception::TokenException);
  // An empty fingerprint and an empty host are both refused.
  EXPECT_THROW(TLSConfigurationManager::setTokenFingerprintForHost(context_, "", "host"),
               exception::IllegalArgumentException);
  EXPECT_THROW(TLSConfigurationManager::setTokenFingerprintForHost(context_, fingerprint, ""),
               exception::IllegalArgumentException);
}

TEST_F(ContextSettingsTest, ATokenBoundAsAnObjectIsHeldInMemoryAndNeverStored) {
  const auto token = core::TokenFactory::createSelfSignedTLSClientServerToken(
      core::KeyFactory::kECP256, "Test Org", "ZRB Server", 1, password(), core::PasswordPolicy(0),
      core::kDefaultOpenSSLIterations);
  const std::string fingerprint = token->getFingerprint(core::HashUtil::kSHA1);

  // Binds the object itself without adding it to the store.
  TLSConfigurationManager::setTokenForHost(context_, token, "Portal.Example.");
  for (const std::string host : {"portal.example", "PORTAL.example", "portal.example."}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(TLSConfigurationManager::getTokenFingerprintForHost(context_, host), fingerprint);
    // Pointer equality: the lookup returns the very object that was bound.
    EXPECT_EQ(TLSConfigurationManager::getTokenForHost(context_, host), token);
  }
  EXPECT_EQ(TLSConfigurationManager::getTokenForHost(context_, "other.example"), nullptr);
  // The store stays empty, so the binding lives only in memory.
  EXPECT_TRUE(context_->getTokenStore()->getTokenFingerprints().empty());

  // A later binding of the host replaces the held one.
  TLSConfigurationManager::setTokenFingerprintForHost(context_, std::string(40, 'a'),
                                                      "portal.example");
  EXPECT_THROW(TLSConfigurationManager::getTokenForHost(context_, "portal.example"),
               exception::TokenException);
  // A null token and an empty host are both refused.
  EXPECT_THROW(TLSConfigurationManager::setTokenForHost(context_, nullptr, "host"),
               exception::IllegalArgumentException);
  EXPECT_THROW(TLSConfigurationManager::setTokenForHost(context_, token, ""),
               exception::IllegalArgumentException);
}

TEST_F(ContextSettingsTest, ProxyIsSetReplacedAndRemoved) {
  EXPECT_EQ(ProxyConfigurationManager::getProxyConfiguration(context_), nullptr);
  // The first argument is the context the proxy belongs to; a null one makes a proxy that is tied
  // to no context. The last argument is what getUseTLS reports.
  ProxyConfigurationManager::setProxyConfiguration(
      context_,
      ProxyConfig::createProxyConfig(nullptr, "proxy.example", 3128, {"intranet"}, false));
  auto proxy = ProxyConfigurationManager::getProxyConfiguration(context_);
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->getProxyHost(), "proxy.example");
  EXPECT_EQ(proxy->getProxyPort(), 3128);
  EXPECT_EQ(proxy->getExceptions(), std::vector<std::string>{"intranet"});

  // A proxy made for this context is kept without its reference back, or the context would
  // keep itself alive.
  const long before = context_.use_count();
  ProxyConfigurationManager::setProxyConfiguration(
      context_, ProxyConfig::createProxyConfig(context_, "tls-proxy.example", 443, {}, true));
  // An unchanged use count shows that storing the proxy added no owning reference to the context.
  EXPECT_EQ(context_.use_count(), before);
  proxy = ProxyConfigurationManager::getProxyConfiguration(context_);
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->getProxyHost(), "tls-proxy.example");
  EXPECT_TRUE(proxy->getUseTLS());

  // A proxy made for a different context is refused.
  const auto other =
      SecurityContextFactory::createVolatileSecurityContext(password(), core::PasswordPolicy(0));
  EXPECT_THROW(ProxyConfigurationManager::setProxyConfiguration(
                   context_, ProxyConfig::createProxyConfig(other, "p.example", 8080, {}, false)),
               exception::IllegalArgumentException);
  EXPECT_THROW(ProxyConfigurationManager::setProxyConfiguration(context_, nullptr),
               exception::IllegalArgumentException);

  // A second removal, with nothing left to remove, does not throw.
  ProxyConfigurationManager::removeProxyConfiguration(context_);
  ProxyConfigurationManager::removeProxyConfiguration(context_);
  EXPECT_EQ(ProxyConfigurationManager::getProxyConfiguration(context_), nullptr);
}

// A plain TEST without the fixture, since these calls need no context.
TEST(ContextSettingsNullTest, EveryManagerRefusesANullContext) {
  const std::shared_ptr<core::ISecurityContext> none;
  EXPECT_THROW(TLSConfigurationManager::getTLSConfigurationForContext(none),
               exception::IllegalArgumentException);
  EXPECT_THROW(TLSConfigurationManager::setTokenFingerprintForHost(none, "ab", "host"),
               exception::IllegalArgumentException);
  EXPECT_THROW(ProxyConfigurationManager::removeProxyConfiguration(none),
               exception::IllegalArgumentException);
  EXPECT_THROW(TrustEvaluatorFactory::setTrustedRootCAs(none, {}),
               exception::IllegalArgumentException);
}

}  // namespace
}  // namespace quarn::secureio
