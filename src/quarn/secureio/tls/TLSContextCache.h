#pragma once
// Internal to the TLS layer: the TLS contexts built so far, by configuration, so that each
// configuration's SSL_CTX is built once and shared by every connection that uses it (building
// one costs several times a handshake's own work). Contexts are immutable; the cache only adds
// and, beyond kCapacity configurations, forgets the least recently used one (connections keep
// theirs alive). Each security context owns one, as an attachment of its settings
// (SecurityContextSettings::getAttachment), so that nothing outlives the context that made it.
// Thread-safe.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "quarn/secureio/tls/TLSContext.h"

namespace quarn::secureio {

class TLSContextCache {
 public:
  static constexpr std::size_t kCapacity = 32;

  // The context of `config`, built on first use (raises as TLSContext::create).
  std::shared_ptr<const TLSContext> get(const TLSContextConfig& config);

  std::size_t size() const;

 private:
  using Order = std::list<std::string>;
  struct Entry {
    std::shared_ptr<const TLSContext> context;
    Order::iterator position;
  };

  mutable std::mutex mutex_;  // guards the two below
  std::unordered_map<std::string, Entry> entries_;
  // Most recently used first.
  Order order_;
};

}  // namespace quarn::secureio
