/*
 * Keeps, for each key, a list of alive tests under one mutex, with total_ as the sum of all list
 * sizes. admit prunes the key's ended entries, and prunes every key only when the total looks
 * full. It then refuses by the per-key cap before the total cap and passes each refusal to the
 * refusal report, or else appends the test. liveFor and liveInTotal prune before they count, so
 * neither reports a connection whose test already says it ended.
 */
#include "gateway/common/LiveConnectionLimit.h"

#include <algorithm>
#include <utility>

namespace zrb::core {

// Clamping to at least 1 keeps a zero setting from refusing every connection.
LiveConnectionLimit::LiveConnectionLimit(Limits limits)
    : maximumPerKey_(std::max<std::size_t>(limits.maximumPerKey, 1)),
      maximumTotal_(std::max<std::size_t>(limits.maximumTotal, 1)),
      refusals_(limits.refusalReportInterval, std::move(limits.clock)) {}

LiveConnectionLimit::Admission LiveConnectionLimit::admit(const std::string& key, AliveTest alive) {
  Admission admission;
  std::lock_guard lock(mutex_);
  auto found = perKey_.find(key);
  if (found != perKey_.end()) {
    pruneLocked(found);
    // pruneLocked erases the key's node when its list empties, so the iterator is looked up again
    // rather than reused.
    found = perKey_.find(key);
  }
  // The whole count is pruned only when the total looks full: admission stays cheap with many
  // live connections.
  if (total_ >= maximumTotal_) {
    pruneAllLocked();
    found = perKey_.find(key);
  }
  const std::size_t mine = found == perKey_.end() ? 0 : found->second.size();
  // The per-key cap is checked first, so it is the one named when both are reached; e.g. per key
  // 2, total 10, a key with 2 live gives kPerKey with maximum 2.
  if (mine >= maximumPerKey_) {
    admission.refusedBy = Cap::kPerKey;
    admission.maximum = maximumPerKey_;
  } else if (total_ >= maximumTotal_) {
    admission.refusedBy = Cap::kInTotal;
    admission.maximum = maximumTotal_;
  }
  if (admission.refusedBy != Cap::kNone) {
    admission.refusalsToReport = refusals_.refused();
    return admission;
  }
  perKey_[key].push_back(std::move(alive));
  ++total_;
  admission.admitted = true;
  return admission;
}

std::size_t LiveConnectionLimit::liveFor(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = perKey_.find(key);
  if (found == perKey_.end()) return 0;
  pruneLocked(found);
  const auto left = perKey_.find(key);
  return left == perKey_.end() ? 0 : left->second.size();
}

std::size_t LiveConnectionLimit::liveInTotal() {
  std::lock_guard lock(mutex_);
  pruneAllLocked();
  return total_;
}

void LiveConnectionLimit::pruneLocked(std::map<std::string, Entries>::iterator key) {
  // An empty function counts as ended, as does one that returns false; each removal lowers total_.
  const std::size_t removed =
      std::erase_if(key->second, [](const AliveTest& alive) { return !alive || !alive(); });
  total_ -= removed;
  if (key->second.empty()) perKey_.erase(key);
}

void LiveConnectionLimit::pruneAllLocked() {
  for (auto key = perKey_.begin(); key != perKey_.end();) {
    // next is taken before pruning because pruneLocked may erase the current node, which
    // invalidates only that iterator.
    const auto next = std::next(key);
    pruneLocked(key);
    key = next;
  }
}

}  // namespace zrb::core
