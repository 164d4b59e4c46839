/*
 * Checks how certificates from the shared TestCertificateChain are judged against the roots set on
 * a per-test security context. It covers which result type a leaf, intermediate, root or
 * self-signed certificate gets for given roots, further certificates, check policy and security
 * level. It also checks the chain a trusted result carries, how certificates imported into the
 * context's store help complete a chain, and which arguments are refused. Last, it covers the
 * chain built without evaluation from the issuers at hand. Every test calls setTrustedRootCAs
 * before evaluating, because the evaluator reads the roots from the context.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quarn/core/KeyFactory.h"
#include "quarn/core/TokenFactory.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/secureio/CertificateChainFactory.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "quarn/secureio/TestCertificateChain.h"
#include "quarn/secureio/TrustEvaluatorFactory.h"

namespace quarn::secureio {
namespace {

using CertificatePtr = std::shared_ptr<core::ICertificate>;
using CertificateList = std::vector<CertificatePtr>;
using Result = ITrustEvaluationResult;
using testing::TestCertificateChain;

const std::string kPassword = "trust-test-password";

// Built anew on each call; the same bytes must create and later open the context, or open fails.
base::SecureBytes password() { return base::SecureBytes(kPassword.begin(), kPassword.end()); }

// One volatile context per test: the roots and the certificate store are per context.
class TrustEvaluationTest : public ::testing::Test {
 protected:
  // The leaf check stops every test at once if the shared chain could not be built; an ASSERT
  // failing in SetUp skips the test body.
  void SetUp() override {
    ASSERT_NE(pki_.leaf, nullptr);
    context_ =
        SecurityContextFactory::createVolatileSecurityContext(password(), core::PasswordPolicy(0));
    ASSERT_TRUE(context_->open(password()));
  }

  // Builds a new config and evaluator on every call, so roots set or certificates imported between
  // two calls are seen by the second. The 100 is the value RejectsBadArguments accepts where 1 is
  // refused.
  std::shared_ptr<Result> evaluate(const CertificatePtr& certificate,
                                   const CertificateList& further,
                                   int checkPolicy = TrustChainBuilderConfig::kStandardChecks,
                                   int securityLevel = 2) {
    // Only check policies 0 and 1 are used; RejectsBadArguments expects a policy of 2, or a
    // nonzero fourth argument, to throw.
    const auto config = TrustChainBuilderConfig::createDefaultConfig(
        nullptr, nullptr, NetworkConfig::createDefaultNetworkConfig(), 0, checkPolicy);
    return TrustEvaluatorFactory::createEvaluator(context_, 100, config, securityLevel)
        ->evaluate(certificate, further);
  }

  const TestCertificateChain& pki_ = TestCertificateChain::get();
  std::shared_ptr<core::ISecurityContext> context_;
};

// All cases share one context and set their roots in turn, so the table relies on
// setTrustedRootCAs replacing the previous roots: "no roots at all" follows cases that trusted
// p.root and still expects kUntrustedRoot.
TEST_F(TrustEvaluationTest, DecidesByTheContextsRoots) {
  struct Case {
    std::string name;
    CertificateList roots;
    CertificatePtr certificate;
    CertificateList further;
    int checkPolicy;
    int securityLevel;
    Result::ResultType expected;
  };
  const auto& p = pki_;
  // A root sent only among the further certificates does not count as trusted. A missing
  // intermediate yields kUntrustedRoot rather than a result of its own. The same weak leaf passes
  // at level 0 and fails at level 2, so the level alone decides.
  const std::vector<Case> cases = {
      {"full chain", {p.root}, p.leaf, {p.intermediate}, 0, 2, Result::kTrusted},
      {"strict checks", {p.root}, p.leaf, {p.intermediate}, 1, 2, Result::kTrusted},
      {"intermediate itself", {p.root}, p.intermediate, {}, 0, 2, Result::kTrusted},
      {"root itself", {p.root}, p.root, {}, 0, 2, Result::kTrusted},
      {"no roots at all", {}, p.leaf, {p.intermediate}, 0, 2, Result::kUntrustedRoot},
      {"another root", {p.otherRoot}, p.leaf, {p.intermediate}, 0, 2, Result::kUntrustedRoot},
      {"root only sent, not trusted",
       {p.otherRoot},
       p.leaf,
       {p.intermediate, p.root},
       0,
       2,
       Result::kUntrustedRoot},
      {"intermediate missing", {p.root}, p.leaf, {}, 0, 2, Result::kUntrustedRoot},
      {"expired", {p.root}, p.expiredLeaf, {p.intermediate}, 0, 2, Result::kExpired},
      {"weak key at level 2",
       {p.root},
       p.weakLeaf,
       {p.intermediate},
       0,
       2,
       Result::kInsufficientSecurityLevel},
      {"weak key at level 0", {p.root}, p.weakLeaf, {p.intermediate}, 0, 0, Result::kTrusted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrustEvaluatorFactory::setTrustedRootCAs(context_, c.roots);
    const auto result = evaluate(c.certificate, c.further, c.checkPolicy, c.securityLevel);
    // getDetails is printed only on failure, to show why the type differs.
    EXPECT_EQ(result->getResultType(), c.expected) << result->getDetails();
    EXPECT_EQ(result->isTrusted(), c.expected == Result::kTrusted);
    // Ties the type to the chain: a chain comes only with kTrusted and is empty for every other
    // result.
    EXPECT_EQ(result->getChain().empty(), c.expected != Result::kTrusted);
  }
}

TEST_F(TrustEvaluationTest, TrustedChainRunsFromTheCertificateToItsRoot) {
  // The unrelated otherRoot is listed first; the chain must still end at the root that actually
  // issued the intermediate.
  TrustEvaluatorFactory::setTrustedRootCAs(context_, {pki_.otherRoot, pki_.root});
  const auto chain = evaluate(pki_.leaf, {pki_.intermediate})->getChain();
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_TRUE(chain[0]->equals(*pki_.leaf));
  EXPECT_TRUE(chain[1]->equals(*pki_.intermediate));
  EXPECT_TRUE(chain[2]->equals(*pki_.root));
}

TEST_F(TrustEvaluationTest, ImportedIntermediatesCompleteChainsButAreNotTrusted) {
  TrustEvaluatorFactory::setTrustedRootCAs(context_, {pki_.root});
  // Without the intermediate, neither the further list nor the store can link the leaf to p.root.
  EXPECT_FALSE(evaluate(pki_.leaf, {})->isTrusted());
  context_->getCertificateStore()->importCertificate(pki_.intermediate);
  // The intermediate now comes from the store alone, with no further certificates passed.
  EXPECT_TRUE(evaluate(pki_.leaf, {})->isTrusted());
  // A root in the certificate store is no trusted root.
  context_->getCertificateStore()->importCertificate(pki_.otherRoot);
  // Clearing all roots also drops p.root, so the store, which now holds p.intermediate and
  // p.otherRoot, must not supply a trusted end.
  TrustEvaluatorFactory::setTrustedRootCAs(context_, {});
  EXPECT_EQ(evaluate(pki_.leaf, {})->getResultType(), Result::kUntrustedRoot);
}

TEST_F(TrustEvaluationTest, SelfSignedTokenIsNotTrustedUnlessItIsARoot) {
  const auto token = core::TokenFactory::createSelfSignedTLSClientServerToken(
      core::KeyFactory::kECP256, "Test Org", "self", 1, password(), core::PasswordPolicy(0),
      core::kDefaultOpenSSLIterations);
  TrustEvaluatorFactory::setTrustedRootCAs(context_, {pki_.root});
  // p.root is trusted but did not issue this token, so the lone self-signed certificate ends as
  // kUntrustedRoot.
  EXPECT_EQ(evaluate(token->getCertificate(), {})->getResultType(), Result::kUntrustedRoot);
}

TEST_F(TrustEvaluationTest, RejectsBadArguments) {
  // A null network config is accepted here; only the later calls are expected to throw.
  const auto config = TrustChainBuilderConfig::createDefaultConfig(nullptr, nullptr, nullptr, 0, 1);
  EXPECT_THROW(TrustEvaluatorFactory::createEvaluator(nullptr, 100, config, 2),
               exception::IllegalArgumentException);
  EXPECT_THROW(TrustEvaluatorFactory::createEvaluator(context_, 1, config, 2),
               exception::IllegalArgumentException);
  EXPECT_THROW(TrustEvaluatorFactory::createEvaluator(context_, 100, config, 6),
               exception::IllegalArgumentException);
  EXPECT_THROW(
      TrustEvaluatorFactory::createEvaluator(context_, 100, config, 2)->evaluate(nullptr, {}),
      exception::IllegalArgumentException);
  EXPECT_THROW(TrustEvaluatorFactory::setTrustedRootCAs(context_, {nullptr}),
               exception::IllegalArgumentException);
  EXPECT_THROW(TrustChainBuilderConfig::createDefaultConfig(nullptr, nullptr, nullptr, 1, 1),
               exception::IllegalArgumentException);
  EXPECT_THROW(TrustChainBuilderConfig::createDefaultConfig(nullptr, nullptr, nullptr, 0, 2),
               exception::IllegalArgumentException);
}

// Each case gets its own fresh context, so roots and stored certificates never carry from one case
// to the next.
TEST_F(TrustEvaluationTest, UnevaluatedChainFollowsIssuersAtHand) {
  const auto config = TrustChainBuilderConfig::createDefaultConfig(nullptr, nullptr, nullptr, 0, 1);
  struct Case {
    std::string name;
    CertificateList roots;
    CertificateList stored;
    CertificateList further;
    int limit;
    CertificateList expected;
  };
  const auto& p = pki_;
  // In "further certificates", order does not matter and otherRoot is skipped because it issued
  // nothing in the chain. In "limit", 2 cuts the chain after the intermediate even though p.root
  // is trusted.
  const std::vector<Case> cases = {
      {"nothing at hand", {}, {}, {}, 100, {p.leaf}},
      {"further certificates",
       {},
       {},
       {p.root, p.otherRoot, p.intermediate},
       100,
       {p.leaf, p.intermediate, p.root}},
      {"store and roots", {p.root}, {p.intermediate}, {}, 100, {p.leaf, p.intermediate, p.root}},
      // Not evaluated: an untrusted root still ends the chain.
      {"untrusted root", {}, {p.intermediate, p.root}, {}, 100, {p.leaf, p.intermediate, p.root}},
      {"limit", {p.root}, {}, {p.intermediate}, 2, {p.leaf, p.intermediate}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto context =
        SecurityContextFactory::createVolatileSecurityContext(password(), core::PasswordPolicy(0));
    ASSERT_TRUE(context->open(password()));
    TrustEvaluatorFactory::setTrustedRootCAs(context, c.roots);
    // Imported before the chain is built, so the store is one of the issuer sources.
    for (const auto& stored : c.stored) context->getCertificateStore()->importCertificate(stored);
    const auto chain = CertificateChainFactory::getUnevaluatedTrustChainForCertificate(
        context, p.leaf, c.further, c.limit, config);
    ASSERT_EQ(chain.size(), c.expected.size());
    for (std::size_t i = 0; i < chain.size(); ++i) {
      EXPECT_TRUE(chain[i]->equals(*c.expected[i])) << "position " << i;
    }
  }
}

}  // namespace
}  // namespace quarn::secureio
