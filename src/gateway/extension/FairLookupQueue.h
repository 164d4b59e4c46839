#pragma once
// Host name lookups waiting for their turn, one queue per user, served round-robin between the
// users that have lookups waiting, so that one user's many (or hanging) lookups never hold back
// another user's. Caps bound what may pile up: lookups of one user and of all users waiting or
// running at once (a lookup beyond a cap is refused when it is offered), and lookups running at
// once, of one user and of all users (so that a few users never occupy every place a lookup runs
// in). A lookup that is no longer wanted when its turn comes is dropped unrun; one withdrawn
// (its extension has gone) leaves the queue at once, waiting or running.
//
// The lookups themselves are the caller's: pump() starts what may start now (outside the lock),
// and a started lookup reports its end with finished(); every call that frees a place is followed
// by the caller's pump().
//
// Ownership: held by shared_ptr by the lookup manager and its lookups. Threads: any.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace zrb::core {

class FairLookupQueue {
 public:
  using Id = std::uint64_t;

  // A lookup in flight holds no thread and ends by its deadline, so many may run at once; the
  // per-user figures are small shares of the totals, so that it takes many users to occupy them.
  static constexpr std::size_t kDefaultMaximumPerUser = 16;
  static constexpr std::size_t kDefaultMaximumTotal = 4096;
  static constexpr std::size_t kDefaultRunningPerUser = 2;
  static constexpr std::size_t kDefaultMaximumRunning = 64;

  struct Limits {
    // Lookups of one user waiting or running.
    std::size_t maximumPerUser = kDefaultMaximumPerUser;
    // Lookups of all users waiting or running.
    std::size_t maximumTotal = kDefaultMaximumTotal;
    // Lookups of one user running at once (at least 1).
    std::size_t runningPerUser = kDefaultRunningPerUser;
    // Lookups of all users running at once (at least 1).
    std::size_t maximumRunning = kDefaultMaximumRunning;
  };

  struct Lookup {
    std::string user;
    // Asked when the lookup's turn comes; false drops it.
    std::function<bool()> wanted;
    // Starts the lookup, which must end with finished(id) (also when it is not wanted by then).
    std::function<void(Id)> start;
    // Called instead of `start` for a dropped lookup.
    std::function<void()> drop;
  };

  explicit FairLookupQueue(Limits limits);
  FairLookupQueue(const FairLookupQueue&) = delete;
  FairLookupQueue& operator=(const FairLookupQueue&) = delete;

  // Queues the lookup; nothing (nothing kept, nothing called) when a cap is reached.
  std::optional<Id> push(Lookup lookup);
  // Starts (or drops) lookups on the calling thread until none may start now.
  void pump();
  // A started lookup has ended; its place is free. An id that is no longer here is ignored.
  void finished(Id id);
  // Takes the lookup out, waiting or running; false when it was not here (ended or withdrawn).
  // A waiting lookup is released uncalled.
  bool withdraw(Id id);
  // Lookups waiting or running, all users.
  std::size_t pending() const;

 private:
  struct Waiting {
    Id id = 0;
    Lookup lookup;
  };
  struct UserQueue {
    std::deque<Waiting> waiting;
    std::set<Id> running;
  };

  // The next lookup that may start, taken out of its queue and counted as running; false when
  // there is none.
  bool takeNext(Waiting& next);
  // Drops the user's queue when it holds nothing.
  void forgetIfIdle(const std::string& user);

  const Limits limits_;
  mutable std::mutex mutex_;                     // guards the members below
  std::map<std::string, UserQueue> users_;       // users with lookups waiting or running
  std::deque<std::string> turns_;                // users with lookups waiting, next first
  std::unordered_map<Id, std::string> owners_;   // every lookup here, waiting or running
  std::size_t running_ = 0;                      // running, all users
  Id nextId_ = 1;
};

}  // namespace zrb::core
