#pragma once
// The layer's trust evaluator: OpenSSL's X509_verify_cert against the security context's
// trusted roots, with the context's certificate store and the caller's further certificates as
// untrusted intermediates. Immutable; any thread (each evaluation builds its own X509_STORE, so
// roots changed in between are seen by the next evaluation).

#include <memory>

#include "quarn/core/ISecurityContext.h"
#include "quarn/secureio/ITrustEvaluator.h"
#include "quarn/secureio/TrustChainBuilderConfig.h"

namespace quarn::secureio {

class OpenSSLTrustEvaluator final : public ITrustEvaluator {
 public:
  OpenSSLTrustEvaluator(std::shared_ptr<core::ISecurityContext> context, int maxChainLength,
                        std::shared_ptr<TrustChainBuilderConfig> config, int securityLevel)
      : context_(std::move(context)),
        maxChainLength_(maxChainLength),
        config_(std::move(config)),
        securityLevel_(securityLevel) {}

  std::shared_ptr<ITrustEvaluationResult> evaluate(
      const std::shared_ptr<core::ICertificate>& certificate,
      const std::vector<std::shared_ptr<core::ICertificate>>& furtherCertificates) const override;

 private:
  // Shared: an evaluator may outlive the code that made it, and needs the context's roots.
  const std::shared_ptr<core::ISecurityContext> context_;
  const int maxChainLength_;
  // May be null (defaults).
  const std::shared_ptr<TrustChainBuilderConfig> config_;
  const int securityLevel_;
};

}  // namespace quarn::secureio
