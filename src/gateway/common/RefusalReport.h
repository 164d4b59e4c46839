#pragma once
// Counts refusals of one kind (a connection past a cap) and says when they are to be logged: at
// most once per interval, with the number refused since the last report, so that a party held at
// a cap cannot flood the log.
//
// Ownership: a member of the limit whose refusals it counts. Threads: one at a time; the owner's
// mutex guards it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

namespace zrb::core {

class RefusalReport {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `clock` empty: the steady clock (tests set their own).
  RefusalReport(std::chrono::steady_clock::duration interval, Clock clock)
      : interval_(interval), clock_(std::move(clock)) {}

  // Counts one refusal; returns the refusals to report now, this one included, or 0 when the
  // last report is younger than the interval (this refusal is then counted for the next one).
  std::uint64_t refused() {
    ++unreported_;
    const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
    if (reported_ && now - lastReport_ < interval_) return 0;
    lastReport_ = now;
    reported_ = true;
    return std::exchange(unreported_, 0);
  }

 private:
  const std::chrono::steady_clock::duration interval_;
  const Clock clock_;
  std::uint64_t unreported_ = 0;
  std::chrono::steady_clock::time_point lastReport_{};
  bool reported_ = false;  // lastReport_ is set
};

}  // namespace zrb::core
