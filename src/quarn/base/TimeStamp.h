#pragma once
// A point in time as milliseconds since the Unix epoch (UTC), signed 64-bit. A default-constructed
// stamp is the epoch itself (raw value 0). Plain value type; safe to copy between threads.

#include <compare>
#include <cstdint>
#include <string>

namespace quarn::base {

class TimeStamp {
 public:
  constexpr TimeStamp() noexcept = default;

  static constexpr TimeStamp fromMilliseconds(std::int64_t milliseconds) noexcept {
    return TimeStamp(milliseconds);
  }
  // Saturates instead of overflowing for seconds beyond the millisecond range.
  static TimeStamp fromSeconds(std::int64_t seconds) noexcept;

  constexpr std::int64_t getRawValue() const noexcept { return milliseconds_; }
  // Whole seconds, rounded towards negative infinity.
  std::int64_t getSecondsFromEpochStart() const noexcept;

  // ISO 8601 in UTC with milliseconds, e.g. "2026-12-14T06:30:34.123Z".
  std::string toString() const;

  // Difference in milliseconds.
  constexpr std::int64_t operator-(const TimeStamp& other) const noexcept {
    return milliseconds_ - other.milliseconds_;
  }
  constexpr auto operator<=>(const TimeStamp&) const noexcept = default;

 private:
  constexpr explicit TimeStamp(std::int64_t milliseconds) noexcept : milliseconds_(milliseconds) {}

  std::int64_t milliseconds_ = 0;
};

}  // namespace quarn::base
