#include "gateway/extension/FairLookupQueue.h"

#include <algorithm>
#include <utility>

namespace zrb::core {

FairLookupQueue::FairLookupQueue(Limits limits) : limits_(limits) {}

bool FairLookupQueue::push(Lookup lookup) {
  std::lock_guard lock(mutex_);
  if (pending_ >= limits_.maximumTotal) return false;
  UserQueue& queue = users_[lookup.user];
  if (queue.waiting.size() + queue.running >= limits_.maximumPerUser) {
    if (queue.waiting.empty() && queue.running == 0) users_.erase(lookup.user);
    return false;
  }
  if (queue.waiting.empty()) turns_.push_back(lookup.user);
  queue.waiting.push_back(std::move(lookup));
  ++pending_;
  return true;
}

bool FairLookupQueue::takeNext(Lookup& next) {
  const std::size_t runningCap = std::max<std::size_t>(limits_.runningPerUser, 1);
  // Each user with lookups waiting is looked at once, in turn order; a user at its running cap
  // keeps its place.
  for (std::size_t looked = 0, users = turns_.size(); looked < users; ++looked) {
    const std::string user = std::move(turns_.front());
    turns_.pop_front();
    UserQueue& queue = users_.at(user);
    if (queue.running >= runningCap) {
      turns_.push_back(user);
      continue;
    }
    next = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    ++queue.running;
    if (!queue.waiting.empty()) turns_.push_back(user);
    return true;
  }
  return false;
}

void FairLookupQueue::finished(const std::string& user) {
  std::lock_guard lock(mutex_);
  UserQueue& queue = users_.at(user);
  --queue.running;
  --pending_;
  if (queue.running == 0 && queue.waiting.empty()) users_.erase(user);
}

void FairLookupQueue::drain() {
  for (;;) {
    Lookup lookup;
    {
      std::lock_guard lock(mutex_);
      if (!takeNext(lookup)) return;
    }
    // Counted as finished however the callbacks end.
    struct Finish {
      FairLookupQueue& queue;
      const std::string& user;
      ~Finish() { queue.finished(user); }
    } finish{*this, lookup.user};
    // The callbacks run outside the lock: they may block, or push more lookups.
    if (!lookup.wanted || lookup.wanted()) {
      lookup.run();
    } else if (lookup.drop) {
      lookup.drop();
    }
  }
}

}  // namespace zrb::core
