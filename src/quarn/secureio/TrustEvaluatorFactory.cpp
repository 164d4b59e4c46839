/*
 * Connects the trust API to a context's settings: roots are read and replaced there. Evaluators
 * are built as OpenSSLTrustEvaluator once the chain length and the security level pass their
 * bounds. The security level uses the same 0 to 5 range as TLSConfiguration.
 */
#include "quarn/secureio/TrustEvaluatorFactory.h"

#include "quarn/secureio/ContextArgument.h"
#include "quarn/secureio/OpenSSLTrustEvaluator.h"
#include "quarn/secureio/TLSConfiguration.h"

namespace quarn::secureio {

namespace {
// The certificate and its root.
constexpr int kMinChainLength = 2;
}  // namespace

void TrustEvaluatorFactory::setTrustedRootCAs(const ContextPtr& context,
                                              const CertificateList& certificates) {
  detail::settingsOf(context).setTrustedRoots(certificates);
}

TrustEvaluatorFactory::CertificateList TrustEvaluatorFactory::getTrustedRootCAs(
    const ContextPtr& context) {
  // The settings never hold a null list, so the dereference is sound; the caller receives its own
  // copy of the vector.
  return *detail::settingsOf(context).getTrustedRoots();
}

std::shared_ptr<ITrustEvaluator> TrustEvaluatorFactory::createEvaluator(
    const ContextPtr& context, int maxChainLength,
    const std::shared_ptr<TrustChainBuilderConfig>& config, int securityLevel) {
  // Called only for its check: a null context raises here, before the numeric arguments are
  // examined.
  detail::settingsOf(context);
  // A length of 1 is rejected; 2 (the certificate and its root) passes.
  if (maxChainLength < kMinChainLength) {
    throw exception::IllegalArgumentException("Maximum chain length must be at least 2");
  }
  if (securityLevel < TLSConfiguration::kMinSecurityLevel ||
      securityLevel > TLSConfiguration::kMaxSecurityLevel) {
    throw exception::IllegalArgumentException("Security level must be between 0 and 5, not " +
                                              std::to_string(securityLevel));
  }
  // The config is passed on as given, possibly null.
  return std::make_shared<OpenSSLTrustEvaluator>(context, maxChainLength, config, securityLevel);
}

}  // namespace quarn::secureio
