#pragma once
// Builds a certificate's chain towards a root without judging it: issuers are matched by name
// and key identifiers among the certificates at hand (the further certificates given, the
// context's certificate store, its trusted roots); signatures, dates and trust are not checked
// (that is ITrustEvaluator's work). Stateless; any thread.

#include <memory>
#include <vector>

#include "quarn/core/ICertificate.h"
#include "quarn/core/ISecurityContext.h"
#include "quarn/secureio/TrustChainBuilderConfig.h"

namespace quarn::secureio {

class CertificateChainFactory {
 public:
  // The chain from `certificate` (first) towards its root, as far as issuers are at hand: it
  // ends at a self-issued certificate, at a certificate whose issuer is not found, or after
  // `maxLength` certificates. Raises IllegalArgumentException for a null context or
  // certificate or a length below 1, IllegalStateException when the context is not open.
  static std::vector<std::shared_ptr<core::ICertificate>> getUnevaluatedTrustChainForCertificate(
      const std::shared_ptr<core::ISecurityContext>& context,
      const std::shared_ptr<core::ICertificate>& certificate,
      const std::vector<std::shared_ptr<core::ICertificate>>& furtherCertificates, int maxLength,
      const std::shared_ptr<TrustChainBuilderConfig>& config);
};

}  // namespace quarn::secureio
