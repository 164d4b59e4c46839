/*
 * Converts between seconds and the millisecond count of a TimeStamp, and formats it as ISO 8601
 * UTC text. Conversion from seconds saturates at the 64-bit limits. Rounding to seconds floors, so
 * times before the epoch land on the correct calendar second.
 */
#include "quarn/base/TimeStamp.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <limits>

namespace quarn::base {

TimeStamp TimeStamp::fromSeconds(std::int64_t seconds) noexcept {
  // The largest seconds value whose product with 1000 still fits in int64.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1000;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min() / 1000;
  if (seconds > kMax) return TimeStamp(std::numeric_limits<std::int64_t>::max());
  if (seconds < kMin) return TimeStamp(std::numeric_limits<std::int64_t>::min());
  return TimeStamp(seconds * 1000);
}

std::int64_t TimeStamp::getSecondsFromEpochStart() const noexcept {
  std::int64_t seconds = milliseconds_ / 1000;
  // Division truncates towards zero: -1500 ms gives -1 with remainder -500, so one more is
  // subtracted to reach -2.
  if (milliseconds_ % 1000 < 0) --seconds;
  return seconds;
}

std::string TimeStamp::toString() const {
  const std::int64_t seconds = getSecondsFromEpochStart();
  // From the remainder, not from seconds * 1000: that product overflows near the minimum.
  int millis = static_cast<int>(milliseconds_ % 1000);
  // For -1500 ms the remainder -500 becomes 500, paired with second -2: 1969-12-31T23:59:58.500Z.
  if (millis < 0) millis += 1000;
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char text[64];
  // The reentrant form writes into the local tm, so concurrent calls share no static buffer.
  if (gmtime_r(&t, &tm) == nullptr) {
    // Beyond what the calendar functions represent: keep the raw value readable.
    std::snprintf(text, sizeof text, "%" PRId64 "ms", milliseconds_);
    return text;
  }
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return text;
}

}  // namespace quarn::base
