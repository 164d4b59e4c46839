/*
 * Looks up a TLS context by its configuration's cache key, moving a hit to the front of the
 * recency list. A miss is built outside the lock, then added unless another thread added it first;
 * beyond kCapacity the list's back entry is dropped.
 */
#include "quarn/secureio/tls/TLSContextCache.h"

namespace quarn::secureio {

std::shared_ptr<const TLSContext> TLSContextCache::get(const TLSContextConfig& config) {
  const std::string key = config.cacheKey();
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found != entries_.end()) {
      // splice relinks the node, so the iterator kept in Entry stays valid.
      order_.splice(order_.begin(), order_, found->second.position);
      return found->second.context;
    }
  }
  // Built outside the lock: two threads may build the same context once each; one is kept.
  auto context = TLSContext::create(config);
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found != entries_.end()) return found->second.context;
  order_.push_front(key);
  entries_.emplace(key, Entry{context, order_.begin()});
  if (entries_.size() > kCapacity) {
    // The map entry goes first, because order_.back() is the key string erase reads.
    entries_.erase(order_.back());
    order_.pop_back();
  }
  return context;
}

std::size_t TLSContextCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace quarn::secureio
