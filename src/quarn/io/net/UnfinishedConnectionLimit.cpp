/*
 * Keeps the unfinished-connection caps with two structures under one mutex: an oldest-first list
 * of entries (raw key, weak stream, source) and a per-source count map. admit() prunes closed
 * entries and evicts for room before it records the new stream. finished() and pruning remove
 * entries. eraseLocked is the one place that removes an entry, so it keeps the counts in step with
 * the list. Streams picked for eviction are only collected under the lock and are closed after it
 * is released.
 */
#include "quarn/io/net/UnfinishedConnectionLimit.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace quarn::io {

// Raising each cap to at least 1 means one eviction always makes room, because the list is never
// empty when a cap is reached.
UnfinishedConnectionLimit::UnfinishedConnectionLimit(std::size_t maxUnfinished,
                                                     std::size_t maxUnfinishedPerSource)
    : maxUnfinished_(std::max<std::size_t>(maxUnfinished, 1)),
      maxPerSource_(std::max<std::size_t>(maxUnfinishedPerSource, 1)) {}

UnfinishedConnectionLimit::Entries::iterator UnfinishedConnectionLimit::eraseLocked(
    Entries::iterator entry) {
  const auto count = perSource_.find(entry->source);
  // A count that reaches zero is erased, so the map names only sources that still have entries;
  // admit's perSource_.at lookup relies on this.
  if (count != perSource_.end() && --count->second == 0) perSource_.erase(count);
  return entries_.erase(entry);
}

void UnfinishedConnectionLimit::pruneClosedLocked() {
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    const auto stream = entry->stream.lock();
    // An expired weak pointer and a stream that is no longer open both drop out here, so closed
    // connections leave without finished() being called.
    entry = (stream == nullptr || !stream->isOpen()) ? eraseLocked(entry) : std::next(entry);
  }
}

std::string UnfinishedConnectionLimit::sourceOf(const std::string& address) {
  in6_addr v6{};
  // A link-local address may carry its interface ("fe80::1%eth0"): the /64 is the source.
  const std::string bare = address.substr(0, address.find('%'));
  if (::inet_pton(AF_INET6, bare.c_str(), &v6) != 1) return address;
  char text[INET6_ADDRSTRLEN] = {};
  static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(v6.s6_addr, kMappedPrefix, sizeof kMappedPrefix) == 0) {
    ::inet_ntop(AF_INET, v6.s6_addr + 12, text, sizeof text);
    return text;
  }
  // Zeroing the last eight bytes keeps only the /64 prefix: "2001:db8::1:2:3:4" becomes
  // "2001:db8::/64".
  std::memset(v6.s6_addr + 8, 0, 8);
  ::inet_ntop(AF_INET6, &v6, text, sizeof text);
  return std::string(text) + "/64";
}

void UnfinishedConnectionLimit::admit(const std::shared_ptr<IAsyncStream>& stream,
                                      const std::string& address) {
  if (stream == nullptr) return;
  const std::string source = sourceOf(address);
  // Closed outside the mutex: a stream's close may call back into its owner.
  std::vector<std::shared_ptr<IAsyncStream>> toClose;
  {
    const std::lock_guard lock(mutex_);
    pruneClosedLocked();
    const auto evict = [&](Entries::iterator entry) {
      if (entry == entries_.end()) return;
      if (auto victim = entry->stream.lock()) toClose.push_back(std::move(victim));
      eraseLocked(entry);
    };
    const auto sameSource = perSource_.find(source);
    // The list is oldest first, so find_if finds this source's oldest entry.
    if (sameSource != perSource_.end() && sameSource->second >= maxPerSource_) {
      evict(std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.source == source; }));
    }
    // Checked after the per-source eviction, which may already have made room. For example, with a
    // cap of 3 and entries A1, B1, A2, a new connection from C finds most = 2, so A1 is closed.
    if (entries_.size() >= maxUnfinished_) {
      // The source that holds the most; of several, the one with the oldest connection.
      std::size_t most = 0;
      for (const auto& [name, count] : perSource_) most = std::max(most, count);
      evict(std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return perSource_.at(e.source) == most; }));
    }
    // The raw pointer is kept as a key, so finished() and sourceOf can still match an entry after
    // its stream has expired.
    entries_.push_back(Entry{stream.get(), stream, source});
    ++perSource_[source];
  }
  for (const auto& victim : toClose) victim->close();
}

void UnfinishedConnectionLimit::finished(const IAsyncStream* stream) {
  const std::lock_guard lock(mutex_);
  const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.key == stream; });
  if (entry != entries_.end()) eraseLocked(entry);
}

std::string UnfinishedConnectionLimit::sourceOf(const IAsyncStream* stream) const {
  const std::lock_guard lock(mutex_);
  const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.key == stream; });
  return entry == entries_.end() ? std::string() : entry->source;
}

std::size_t UnfinishedConnectionLimit::unfinishedCount() const {
  const std::lock_guard lock(mutex_);
  // Only streams that are alive and open are counted, and nothing is pruned, so the result can be
  // below the list's size.
  std::size_t open = 0;
  for (const auto& entry : entries_) {
    const auto stream = entry.stream.lock();
    if (stream != nullptr && stream->isOpen()) ++open;
  }
  return open;
}

}  // namespace quarn::io
