#pragma once
// The outcome of one trust evaluation. Immutable; shared between threads.

#include <memory>
#include <string>
#include <vector>

#include "quarn/core/ICertificate.h"

namespace quarn::secureio {

class ITrustEvaluationResult {
 public:
  enum ResultType : int {
    kTrusted = 0,
    // The chain leads to no trusted root (an issuer is missing, or the root is not trusted).
    kUntrustedRoot = 1,
    kExpired = 2,
    kNotYetValid = 3,
    kInvalidSignature = 4,
    // A key or signature algorithm is weaker than the security level allows.
    kInsufficientSecurityLevel = 5,
    kChainTooLong = 6,
    // Anything else: a CA certificate that may not issue, malformed extensions, ...
    kInvalidCertificate = 7,
  };

  // A short English description of the type, for messages.
  static std::string describeResultType(ResultType type);

  virtual ~ITrustEvaluationResult() = default;
  virtual bool isTrusted() const = 0;
  virtual ResultType getResultType() const = 0;
  // OpenSSL's description of the first failure ("ok" when trusted); no secrets.
  virtual std::string getDetails() const = 0;
  // The verified chain from the certificate to its trusted root; empty when not trusted.
  virtual std::vector<std::shared_ptr<core::ICertificate>> getChain() const = 0;
};

}  // namespace quarn::secureio
