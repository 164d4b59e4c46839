/*
 * Keeps the three values given to the constructor and returns them unchanged. Trust depends on the
 * type alone: isTrusted is true exactly for kTrusted, whatever the details or chain hold.
 */
#pragma once
// The layer's trust evaluation result: a plain record. Immutable.

#include "quarn/secureio/ITrustEvaluationResult.h"

namespace quarn::secureio {

class TrustEvaluationResult final : public ITrustEvaluationResult {
 public:
  TrustEvaluationResult(ResultType type, std::string details,
                        std::vector<std::shared_ptr<core::ICertificate>> chain)
      : type_(type), details_(std::move(details)), chain_(std::move(chain)) {}

  bool isTrusted() const override { return type_ == kTrusted; }
  ResultType getResultType() const override { return type_; }
  std::string getDetails() const override { return details_; }
  // Returns a new vector on each call, but its elements are shared pointers to the same
  // certificate objects.
  std::vector<std::shared_ptr<core::ICertificate>> getChain() const override { return chain_; }

 private:
  const ResultType type_;
  const std::string details_;
  const std::vector<std::shared_ptr<core::ICertificate>> chain_;
};

}  // namespace quarn::secureio
