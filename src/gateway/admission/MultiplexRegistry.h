#pragma once
// The client connection handler's record of live multiplexed exchanges (one entry each, purged
// once the exchange has ended) and of the TLS streams whose handshake is running (kept alive
// here meanwhile). Writes the connection statistics. Part of the client connection handler;
// any thread. The two lists have separate mutexes, never held together.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "gateway/admission/MultiplexEntry.h"
#include "quarn/secureio/tls/ITLSStream.h"

namespace zrb::core {

class MultiplexRegistry {
 public:
  // Appends the entry and logs the statistics.
  void add(MultiplexEntry entry);
  // Purges the entries whose exchange has ended (each logged as expired); returns how many are
  // left.
  std::size_t cleanUp();
  std::vector<MultiplexEntry> snapshot() const;

  void addPendingStream(std::shared_ptr<quarn::secureio::ITLSStream> stream);
  // Removes `stream` and every pending stream that is no longer open.
  void removePendingStream(const std::shared_ptr<quarn::secureio::ITLSStream>& stream);
  std::size_t getPendingStreamCount() const;

 private:
  mutable std::mutex entryMutex_;  // guards maximum_ and entries_
  std::uint64_t maximum_ = 0;
  std::vector<MultiplexEntry> entries_;

  mutable std::mutex pendingMutex_;  // guards pending_
  std::vector<std::shared_ptr<quarn::secureio::ITLSStream>> pending_;
};

}  // namespace zrb::core
