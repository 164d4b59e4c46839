#pragma once
// What a verified envelope carried: the signed text and when it was signed. Plain value.

#include <string>

#include "quarn/base/TimeStamp.h"

namespace quarn::service {

class SignedJSONVerificationResult {
 public:
  SignedJSONVerificationResult(std::string body, base::TimeStamp signatureTime)
      : body_(std::move(body)), signatureTime_(signatureTime) {}

  const std::string& getBodyAsString() const { return body_; }
  base::TimeStamp getSignatureTimeStamp() const { return signatureTime_; }

 private:
  std::string body_;
  base::TimeStamp signatureTime_;
};

}  // namespace quarn::service
