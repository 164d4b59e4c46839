#pragma once
// Refuses portal requests that anyone who once saw one could send again: a signature time more
// than five minutes from our clock, or signed content already accepted within that window. The
// content is keyed by what the signature covers (signature time and payload), never by the
// signature bytes: an ECDSA signature can be re-encoded (s -> n - s) into a second valid envelope
// of the same request. Shared by the connections of the portal endpoint; any thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "quarn/base/TimeStamp.h"
#include "quarn/service/SignedJSONVerificationResult.h"

namespace zrb::core {

class PortalReplayGuard {
 public:
  static constexpr std::int64_t kWindowMilliseconds = 5 * 60 * 1000;

  // Records the request as seen, or raises zrb::exception::IllegalStateException when it is
  // refused (nothing recorded then).
  void accept(const quarn::service::SignedJSONVerificationResult& verified,
              const quarn::base::TimeStamp& now);

 private:
  std::mutex mutex;
  // Digests of the signed content, and the same by signature time: an entry older than the
  // window can go, as the clock check refuses its request from then on.
  std::set<std::string> seen;
  std::multimap<quarn::base::TimeStamp, std::string> bySignatureTime;
};

}  // namespace zrb::core
