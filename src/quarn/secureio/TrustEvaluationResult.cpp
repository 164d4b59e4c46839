/*
 * Maps each result type to a short English phrase for messages. The switch names every enumerator,
 * and the trailing return covers integers outside the enum that a cast could produce.
 */
#include "quarn/secureio/TrustEvaluationResult.h"

namespace quarn::secureio {

std::string ITrustEvaluationResult::describeResultType(ResultType type) {
  switch (type) {
    case kTrusted:
      return "trusted";
    case kUntrustedRoot:
      return "no chain to a trusted root certificate";
    case kExpired:
      return "a certificate has expired";
    case kNotYetValid:
      return "a certificate is not yet valid";
    case kInvalidSignature:
      return "a certificate signature is invalid";
    case kInsufficientSecurityLevel:
      return "a key or signature is weaker than the security level allows";
    case kChainTooLong:
      return "the certificate chain is too long";
    case kInvalidCertificate:
      return "a certificate is invalid";
  }
  // Reached only for values that none of the cases name.
  return "unknown trust evaluation result";
}

}  // namespace quarn::secureio
