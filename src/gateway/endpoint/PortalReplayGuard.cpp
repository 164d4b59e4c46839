#include "gateway/endpoint/PortalReplayGuard.h"

#include <string_view>

#include "quarn/core/HashUtil.h"
#include "shared/exception/IllegalStateException.h"

namespace zrb::core {

void PortalReplayGuard::accept(const quarn::service::SignedJSONVerificationResult& verified,
                               const quarn::base::TimeStamp& now) {
  const quarn::base::TimeStamp signatureTime = verified.getSignatureTimeStamp();
  const std::int64_t skew = now - signatureTime;
  if (skew > kWindowMilliseconds || skew < -kWindowMilliseconds) {
    throw exception::IllegalStateException("signature time " + signatureTime.toString() +
                                           " is more than 5 minutes from the gateway's clock");
  }
  const std::string content =
      std::to_string(signatureTime.getRawValue()) + "\n" + verified.getBodyAsString();
  std::string digest = quarn::core::HashUtil::hexHash(
      quarn::core::HashUtil::kSHA256, reinterpret_cast<const unsigned char*>(content.data()),
      content.size());

  const std::lock_guard<std::mutex> lock(mutex);
  while (!bySignatureTime.empty() &&
         now - bySignatureTime.begin()->first > kWindowMilliseconds) {
    seen.erase(bySignatureTime.begin()->second);
    bySignatureTime.erase(bySignatureTime.begin());
  }
  if (!seen.insert(digest).second) {
    throw exception::IllegalStateException("signed request was already accepted");
  }
  bySignatureTime.emplace(signatureTime, std::move(digest));
}

}  // namespace zrb::core
