#pragma once
// Refuses portal requests that anyone who once saw one could send again: a signature time more
// than five minutes from our clock, or signed content already accepted within that window. The
// content is keyed by what the signature covers (signature time and payload), never by the
// signature bytes: an ECDSA signature can be re-encoded (s -> n - s) into a second valid envelope
// of the same request.
//
// With an object storage, the record of accepted requests outlives the process: it is read once
// when the guard is made and written (one atomic object, replaced whole) before each accepted
// request is answered, so a restart within the window does not make a request new again. Only
// the window's entries are kept, and at most kMaximumRecords of them. A record that cannot be
// written refuses the request (it is forgotten again, so the portal may send it once more): an
// accepted request that a restart would forget could be replayed. A record that cannot be read
// is logged and the guard starts empty, as on a first start: whoever could spoil the object
// could as well remove it, and a missing object is the ordinary first start.
//
// Shared by the connections of the portal endpoint; any thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "quarn/base/TimeStamp.h"
#include "quarn/core/IObjectStorage.h"
#include "quarn/io/StorageObjectIdentifier.h"
#include "quarn/service/SignedJSONVerificationResult.h"

namespace zrb::core {

class PortalReplayGuard {
 public:
  static constexpr std::int64_t kWindowMilliseconds = 5 * 60 * 1000;
  // Accepted requests remembered at once; beyond, requests are refused until older ones expire.
  static constexpr std::size_t kMaximumRecords = 4096;

  // The object that holds the record in the server state storage.
  static const quarn::io::StorageObjectIdentifier& recordIdentifier();

  // Remembers in memory only.
  PortalReplayGuard() = default;
  // Reads the record from `storage` (null: memory only).
  explicit PortalReplayGuard(std::shared_ptr<quarn::core::IObjectStorage> storage);

  // Records the request as seen, or raises zrb::exception::IllegalStateException when it is
  // refused (nothing recorded then).
  void accept(const quarn::service::SignedJSONVerificationResult& verified,
              const quarn::base::TimeStamp& now);

 private:
  void load();
  std::string recordText() const;  // with mutex held

  const std::shared_ptr<quarn::core::IObjectStorage> storage;

  std::mutex mutex;
  // Digests of the signed content, and the same by signature time: an entry older than the
  // window can go, as the clock check refuses its request from then on.
  std::set<std::string> seen;
  std::multimap<quarn::base::TimeStamp, std::string> bySignatureTime;
};

}  // namespace zrb::core
