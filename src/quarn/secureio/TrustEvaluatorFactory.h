#pragma once
// The trusted root certificates of a security context, and the evaluators that check chains
// against them (OpenSSL's X509_verify_cert; nothing is downloaded). Stateless itself; any
// thread. A null context raises IllegalArgumentException.

#include <memory>
#include <vector>

#include "quarn/core/ICertificate.h"
#include "quarn/core/ISecurityContext.h"
#include "quarn/secureio/ITrustEvaluator.h"
#include "quarn/secureio/TrustChainBuilderConfig.h"

namespace quarn::secureio {

class TrustEvaluatorFactory {
 public:
  using ContextPtr = std::shared_ptr<core::ISecurityContext>;
  using CertificateList = std::vector<std::shared_ptr<core::ICertificate>>;

  // Replaces the roots that every trust evaluation (and TLS client) of the context trusts. They
  // are kept in memory only. Raises IllegalArgumentException for a null certificate.
  static void setTrustedRootCAs(const ContextPtr& context, const CertificateList& certificates);
  static CertificateList getTrustedRootCAs(const ContextPtr& context);

  // `maxChainLength` bounds the number of certificates in a chain, the certificate and its root
  // included (at least 2); `config` may be
  // null for the defaults (no download, standard checks); `securityLevel` is an OpenSSL
  // security level (0 to 5) that keys and signatures of the chain must meet. Raises
  // IllegalArgumentException for values out of range.
  static std::shared_ptr<ITrustEvaluator> createEvaluator(
      const ContextPtr& context, int maxChainLength,
      const std::shared_ptr<TrustChainBuilderConfig>& config, int securityLevel);
};

}  // namespace quarn::secureio
