#pragma once
// Caps the live connections of one kind (client exchanges past their handshake, portal
// connections past theirs), per key (a user, a source address) and in total. Each holds a
// descriptor for as long as it lives, so without caps one party that opens many and leaves them
// idle takes every descriptor the daemon has, and nobody else is served.
//
// Past a cap the new connection is refused and the live ones are kept: every live one is either
// being served or ends at its own time limit, so a refusal only lasts until one of the same key
// (or any, for the total) ends, while closing the oldest instead would let a flood end the
// connections that are being served. A connection counts from its admission until its alive
// test turns false; ended ones are pruned when a cap is looked at, so nothing needs to say when a
// connection ends. Refusals are reported at most once per interval, with their number, so that a
// party at its cap cannot flood the log.
//
// Ownership: held by shared_ptr or as a member by the handler of the connections it counts.
// Threads: any; the alive tests are called under the limit's mutex and must not call back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/common/RefusalReport.h"

namespace zrb::core {

class LiveConnectionLimit {
 public:
  static constexpr std::chrono::seconds kDefaultRefusalReportInterval{10};

  struct Limits {
    // Live connections of one key; 0 is taken as 1.
    std::size_t maximumPerKey = 1;
    // Live connections of all keys; 0 is taken as 1.
    std::size_t maximumTotal = 1;
    // The least time between two reports of refusals.
    std::chrono::steady_clock::duration refusalReportInterval = kDefaultRefusalReportInterval;
    // The clock of the reports (tests set their own); empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock;
  };

  // True while the connection lives.
  using AliveTest = std::function<bool()>;

  // The cap that refused an admission.
  enum class Cap { kNone, kPerKey, kInTotal };

  // The answer to one admission.
  struct Admission {
    bool admitted = false;
    // When refused: the cap that refused it and its figure.
    Cap refusedBy = Cap::kNone;
    std::size_t maximum = 0;
    // When refused: the refusals to report now, this one included (0: the last report is younger
    // than the interval, and this refusal is counted for the next one).
    std::uint64_t refusalsToReport = 0;
  };

  explicit LiveConnectionLimit(Limits limits);
  LiveConnectionLimit(const LiveConnectionLimit&) = delete;
  LiveConnectionLimit& operator=(const LiveConnectionLimit&) = delete;

  // Counts a new connection of `key`, alive while `alive` says so, unless a cap is reached.
  Admission admit(const std::string& key, AliveTest alive);

  std::size_t maximumPerKey() const { return maximumPerKey_; }
  std::size_t maximumTotal() const { return maximumTotal_; }
  // Live connections, after pruning the ended ones.
  std::size_t liveFor(const std::string& key);
  std::size_t liveInTotal();

 private:
  using Entries = std::vector<AliveTest>;
  // mutex_ held. Drop the ended connections of one key, or of all.
  void pruneLocked(std::map<std::string, Entries>::iterator key);
  void pruneAllLocked();

  const std::size_t maximumPerKey_;
  const std::size_t maximumTotal_;
  std::mutex mutex_;                       // guards everything below
  std::map<std::string, Entries> perKey_;  // keys with connections counted
  std::size_t total_ = 0;
  RefusalReport refusals_;
};

}  // namespace zrb::core
