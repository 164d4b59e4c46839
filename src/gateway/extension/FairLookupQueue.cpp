/*
 * Keeps per-user queues, a round-robin list of users with lookups waiting, and an owner map of
 * every lookup waiting or running, all under one mutex. takeNext moves a queue's head into its
 * user's running set, and finished and withdraw take an id out again. Only pump runs the lookups'
 * callbacks, and it does so with the lock released.
 */
#include "gateway/extension/FairLookupQueue.h"

#include <algorithm>
#include <utility>

namespace zrb::core {

FairLookupQueue::FairLookupQueue(Limits limits) : limits_(limits) {}

std::optional<FairLookupQueue::Id> FairLookupQueue::push(Lookup lookup) {
  std::lock_guard lock(mutex_);
  // The total cap is checked before users_[user] can make an entry.
  if (owners_.size() >= limits_.maximumTotal) return std::nullopt;
  const std::string user = lookup.user;
  UserQueue& queue = users_[user];
  if (queue.waiting.size() + queue.running.size() >= limits_.maximumPerUser) {
    // Removes the empty entry that operator[] just made when maximumPerUser is 0.
    forgetIfIdle(user);
    return std::nullopt;
  }
  const Id id = nextId_++;
  // A user joins the turns only when it had nothing waiting, so it appears there once.
  if (queue.waiting.empty()) turns_.push_back(user);
  queue.waiting.push_back({id, std::move(lookup)});
  owners_.emplace(id, user);
  return id;
}

bool FairLookupQueue::takeNext(Waiting& next) {
  // A limit of 0 is taken as 1, so a zero limit still lets one lookup run.
  if (running_ >= std::max<std::size_t>(limits_.maximumRunning, 1)) return false;
  const std::size_t runningCap = std::max<std::size_t>(limits_.runningPerUser, 1);
  // Each user with lookups waiting is looked at once, in turn order; a user at its running cap
  // keeps its place.
  for (std::size_t looked = 0, users = turns_.size(); looked < users; ++looked) {
    std::string user = std::move(turns_.front());
    turns_.pop_front();
    UserQueue& queue = users_.at(user);
    if (queue.running.size() >= runningCap) {
      turns_.push_back(std::move(user));
      continue;
    }
    next = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    queue.running.insert(next.id);
    ++running_;
    // A user with lookups still waiting goes to the back: with turns A, B, A starts one and the
    // turns become B, A.
    if (!queue.waiting.empty()) turns_.push_back(std::move(user));
    return true;
  }
  return false;
}

void FairLookupQueue::pump() {
  for (;;) {
    Waiting next;
    {
      std::lock_guard lock(mutex_);
      if (!takeNext(next)) return;
    }
    // Outside the lock: the callbacks may push, finish or withdraw lookups.
    if (!next.lookup.wanted || next.lookup.wanted()) {
      next.lookup.start(next.id);
    } else {
      // An unwanted lookup still frees its place, and it does so before drop runs.
      finished(next.id);
      if (next.lookup.drop) next.lookup.drop();
    }
  }
}

void FairLookupQueue::finished(Id id) {
  std::lock_guard lock(mutex_);
  const auto owner = owners_.find(id);
  if (owner == owners_.end()) return;
  const std::string user = std::move(owner->second);
  owners_.erase(owner);
  UserQueue& queue = users_.at(user);
  if (queue.running.erase(id) != 0) --running_;
  forgetIfIdle(user);
}

bool FairLookupQueue::withdraw(Id id) {
  Lookup released;  // released after the lock: its callbacks may hold what withdraws others
  // The lock is taken after `released` is declared, so the lock is released before `released` is
  // destroyed.
  std::lock_guard lock(mutex_);
  const auto owner = owners_.find(id);
  if (owner == owners_.end()) return false;
  const std::string user = std::move(owner->second);
  owners_.erase(owner);
  UserQueue& queue = users_.at(user);
  if (queue.running.erase(id) != 0) {
    --running_;
  } else {
    // The id is not running, so it is waiting: every id in owners_ is in one of the two.
    const auto at = std::find_if(queue.waiting.begin(), queue.waiting.end(),
                                 [id](const Waiting& waiting) { return waiting.id == id; });
    released = std::move(at->lookup);
    queue.waiting.erase(at);
    if (queue.waiting.empty()) turns_.erase(std::find(turns_.begin(), turns_.end(), user));
  }
  forgetIfIdle(user);
  return true;
}

std::size_t FairLookupQueue::pending() const {
  std::lock_guard lock(mutex_);
  return owners_.size();
}

void FairLookupQueue::forgetIfIdle(const std::string& user) {
  const auto found = users_.find(user);
  if (found != users_.end() && found->second.waiting.empty() && found->second.running.empty()) {
    users_.erase(found);
  }
}

}  // namespace zrb::core
