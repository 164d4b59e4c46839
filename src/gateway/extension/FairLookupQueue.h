#pragma once
// Host name lookups waiting for a lookup worker, one queue per user, served round-robin between
// the users that have lookups waiting, so that one user's many (or hanging) lookups never hold
// back another user's. Caps bound what may pile up: lookups of one user and of all users
// waiting or running at once (a lookup beyond a cap is refused when it is offered), and
// lookups of one user running at once (so that one user never occupies every worker). A lookup
// that is no longer wanted when its turn comes (its extension has closed) is dropped unrun.
//
// The workers are the caller's: each calls drain(), which runs what may start now and returns.
// Every push() asks for one drain(); a finishing lookup takes the next one itself, so a lookup
// held back by its user's running cap starts when that user's running lookup ends.
//
// Ownership: held by shared_ptr by the lookup manager and the drain tasks. Threads: any.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace zrb::core {

class FairLookupQueue {
 public:
  static constexpr std::size_t kDefaultMaximumPerUser = 16;
  static constexpr std::size_t kDefaultMaximumTotal = 256;
  static constexpr std::size_t kDefaultRunningPerUser = 2;

  struct Limits {
    // Lookups of one user waiting or running.
    std::size_t maximumPerUser = kDefaultMaximumPerUser;
    // Lookups of all users waiting or running.
    std::size_t maximumTotal = kDefaultMaximumTotal;
    // Lookups of one user running at once (at least 1).
    std::size_t runningPerUser = kDefaultRunningPerUser;
  };

  struct Lookup {
    std::string user;
    // Asked when the lookup's turn comes; false drops it.
    std::function<bool()> wanted;
    // The lookup itself (blocking).
    std::function<void()> run;
    // Called instead of `run` for a dropped lookup.
    std::function<void()> drop;
  };

  explicit FairLookupQueue(Limits limits);
  FairLookupQueue(const FairLookupQueue&) = delete;
  FairLookupQueue& operator=(const FairLookupQueue&) = delete;

  // Queues the lookup; false (nothing kept, nothing called) when a cap is reached.
  bool push(Lookup lookup);
  // Runs lookups on the calling thread, one after the other, until none may start now.
  void drain();

 private:
  struct UserQueue {
    std::deque<Lookup> waiting;
    std::size_t running = 0;
  };

  // The next lookup that may start, taken out of its queue; false when there is none.
  bool takeNext(Lookup& next);
  void finished(const std::string& user);

  const Limits limits_;
  std::mutex mutex_;                        // guards the members below
  std::map<std::string, UserQueue> users_;  // users with lookups waiting or running
  std::deque<std::string> turns_;           // users with lookups waiting, next first
  std::size_t pending_ = 0;                 // waiting or running, all users
};

}  // namespace zrb::core
