/*
 * Keeps two independent lists behind separate mutexes: entries_ holds live multiplexed exchanges
 * together with a running maximum used for the statistics line, and pending_ holds TLS streams
 * that are still in handshake. add, cleanUp and snapshot work on entries_, and the pending
 * functions work on pending_; no method takes both locks. Objects being removed are moved into a
 * local vector declared before the lock, so their release, and whatever their destructors do,
 * happens only after the lock is dropped.
 */
#include "gateway/admission/MultiplexRegistry.h"

#include <algorithm>

#include "quarn/logging/Logger.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::core {

using quarn::logging::Logger;

void MultiplexRegistry::add(MultiplexEntry entry) {
  std::lock_guard lock(entryMutex_);
  entries_.push_back(std::move(entry));
  const std::uint64_t count = entries_.size();
  // maximum_ is the peak count ever held. Example: with 3 entries, a clean-up down to 2 followed
  // by an add gives 3 again, and the maximum stays 3.
  maximum_ = std::max(maximum_, count);
  Logger::logFormattedMessage(
      Logger::kInfo, "======= Multiplex statistics: =======\nCurrent connections: %d\nMaximum connections: %d",
      static_cast<int>(count), static_cast<int>(maximum_));
}

std::size_t MultiplexRegistry::cleanUp() {
  std::vector<MultiplexEntry> removed;
  std::lock_guard lock(entryMutex_);
  // stable_partition moves live exchanges to the front in their original order; an entry with a
  // null exchange counts as ended.
  auto alive = std::stable_partition(entries_.begin(), entries_.end(), [](const MultiplexEntry& e) {
    return e.exchange && e.exchange->isAlive();
  });
  for (auto it = alive; it != entries_.end(); ++it) {
    // An entry without a certificate is logged with an empty user name.
    const std::string user =
        it->certificate ? io::QuarnUtil::shortKeyId(it->certificate->getPublicKey()) : "";
    Logger::logFormattedMessageForCategory("access-logging", Logger::kInfo,
                                           "Multiplex for user [%s] expired", user.c_str());
    removed.push_back(std::move(*it));
  }
  entries_.erase(alive, entries_.end());
  if (!removed.empty()) {
    Logger::logFormattedMessage(Logger::kInfo, "Clean-up multiplexes: %d",
                                static_cast<int>(removed.size()));
  }
  const std::size_t left = entries_.size();
  // The removed entries are released here, after the lines (declared before the lock, they go
  // after it is released).
  return left;
}

std::vector<MultiplexEntry> MultiplexRegistry::snapshot() const {
  std::lock_guard lock(entryMutex_);
  return entries_;
}

void MultiplexRegistry::addPendingStream(std::shared_ptr<quarn::secureio::ITLSStream> stream) {
  std::lock_guard lock(pendingMutex_);
  pending_.push_back(std::move(stream));
}

void MultiplexRegistry::removePendingStream(
    const std::shared_ptr<quarn::secureio::ITLSStream>& stream) {
  std::vector<std::shared_ptr<quarn::secureio::ITLSStream>> removed;
  std::lock_guard lock(pendingMutex_);
  // Keeps the streams that are not `stream` and are still open, in their order, so one call also
  // sweeps every other stream that has closed.
  auto kept = std::stable_partition(pending_.begin(), pending_.end(), [&](const auto& pending) {
    return pending != stream && pending->isOpen();
  });
  // Dropped streams move into `removed`, declared before the lock, so they are released only after
  // pendingMutex_ is unlocked.
  std::move(kept, pending_.end(), std::back_inserter(removed));
  pending_.erase(kept, pending_.end());
}

std::size_t MultiplexRegistry::getPendingStreamCount() const {
  std::lock_guard lock(pendingMutex_);
  return pending_.size();
}

}  // namespace zrb::core
