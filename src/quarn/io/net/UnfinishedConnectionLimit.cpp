#include "quarn/io/net/UnfinishedConnectionLimit.h"

#include <algorithm>
#include <vector>

namespace quarn::io {

UnfinishedConnectionLimit::UnfinishedConnectionLimit(std::size_t maxUnfinished,
                                                     std::size_t maxUnfinishedPerSource)
    : maxUnfinished_(std::max<std::size_t>(maxUnfinished, 1)),
      maxPerSource_(std::max<std::size_t>(maxUnfinishedPerSource, 1)) {}

UnfinishedConnectionLimit::Entries::iterator UnfinishedConnectionLimit::eraseLocked(
    Entries::iterator entry) {
  const auto count = perSource_.find(entry->source);
  if (count != perSource_.end() && --count->second == 0) perSource_.erase(count);
  return entries_.erase(entry);
}

void UnfinishedConnectionLimit::pruneClosedLocked() {
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    const auto stream = entry->stream.lock();
    entry = (stream == nullptr || !stream->isOpen()) ? eraseLocked(entry) : std::next(entry);
  }
}

void UnfinishedConnectionLimit::admit(const std::shared_ptr<IAsyncStream>& stream,
                                      const std::string& source) {
  if (stream == nullptr) return;
  // Closed outside the mutex: a stream's close may call back into its owner.
  std::vector<std::shared_ptr<IAsyncStream>> toClose;
  {
    const std::lock_guard lock(mutex_);
    pruneClosedLocked();
    const auto evictOldest = [&](const std::string* ofSource) {
      for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
        if (ofSource != nullptr && entry->source != *ofSource) continue;
        if (auto victim = entry->stream.lock()) toClose.push_back(std::move(victim));
        eraseLocked(entry);
        return;
      }
    };
    const auto sameSource = perSource_.find(source);
    if (sameSource != perSource_.end() && sameSource->second >= maxPerSource_) {
      evictOldest(&source);
    }
    if (entries_.size() >= maxUnfinished_) evictOldest(nullptr);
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
  std::size_t open = 0;
  for (const auto& entry : entries_) {
    const auto stream = entry.stream.lock();
    if (stream != nullptr && stream->isOpen()) ++open;
  }
  return open;
}

}  // namespace quarn::io
