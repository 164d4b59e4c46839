#pragma once
// Decides whether a certificate is trusted by a security context: whether a valid chain leads
// from it to one of the context's trusted roots. Made by TrustEvaluatorFactory; immutable and
// usable from any thread.

#include <memory>
#include <vector>

#include "quarn/core/ICertificate.h"
#include "quarn/secureio/ITrustEvaluationResult.h"

namespace quarn::secureio {

class ITrustEvaluator {
 public:
  virtual ~ITrustEvaluator() = default;
  // `furtherCertificates` help to complete the chain (intermediates the peer sent) but are not
  // trusted. Uses the context's trusted roots as they are at the time of the call, and the
  // certificates of its certificate store as further intermediates. Raises
  // IllegalArgumentException for a null certificate, IllegalStateException when the context
  // is not open.
  virtual std::shared_ptr<ITrustEvaluationResult> evaluate(
      const std::shared_ptr<core::ICertificate>& certificate,
      const std::vector<std::shared_ptr<core::ICertificate>>& furtherCertificates) const = 0;
};

}  // namespace quarn::secureio
