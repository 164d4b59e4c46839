/*
 * Checks TimeStamp, a signed 64-bit count of milliseconds since the epoch. The tests cover
 * construction, saturating conversion from seconds, flooring back to seconds, ISO UTC formatting
 * down to the int64 extremes, ordering and differences, and TimeUtil's clock reading.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "quarn/base/TimeStamp.h"
#include "quarn/base/TimeUtil.h"

namespace quarn::base {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(TimeStampTest, DefaultIsTheEpoch) {
  EXPECT_EQ(TimeStamp().getRawValue(), 0);
  EXPECT_EQ(TimeStamp(), TimeStamp::fromMilliseconds(0));
}

TEST(TimeStampTest, FromSecondsScalesAndSaturates) {
  struct Case {
    std::int64_t seconds;
    std::int64_t milliseconds;
  };
  // kMax/1000+1 seconds would overflow when multiplied by 1000, so it clamps to kMax; kMax/1000
  // seconds is the largest exact value, and kMin behaves the same way downwards.
  const Case cases[] = {
      {0, 0},
      {5, 5000},
      {-1, -1000},
      {kMax / 1000, kMax / 1000 * 1000},
      {kMin / 1000, kMin / 1000 * 1000},
      {kMax / 1000 + 1, kMax},
      {kMin / 1000 - 1, kMin},
      {kMax, kMax},
      {kMin, kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(TimeStamp::fromSeconds(c.seconds).getRawValue(), c.milliseconds);
  }
}

TEST(TimeStampTest, SecondsRoundTowardsNegativeInfinity) {
  struct Case {
    std::int64_t milliseconds;
    std::int64_t seconds;
  };
  // Flooring, not truncating: -1 ms is second -1 and -1001 is -2. kMin/1000 truncates toward zero,
  // so kMin's floored second is one below it.
  const Case cases[] = {
      {0, 0},     {999, 0},    {1000, 1},   {1999, 1},           {-1, -1},
      {-999, -1}, {-1000, -1}, {-1001, -2}, {kMax, kMax / 1000}, {kMin, kMin / 1000 - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.milliseconds);
    EXPECT_EQ(TimeStamp::fromMilliseconds(c.milliseconds).getSecondsFromEpochStart(), c.seconds);
  }
}

TEST(TimeStampTest, FormatsAsIsoUtcWithMilliseconds) {
  struct Case {
    std::int64_t milliseconds;
    const char* text;
  };
  // Negative instants borrow from the previous second: -1 ms formats as 23:59:59.999 on the last
  // day of 1969.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1234, "1970-01-01T00:00:01.234Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {-1000, "1969-12-31T23:59:59.000Z"},
      {-1001, "1969-12-31T23:59:58.999Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {1797229834123, "2026-12-14T06:30:34.123Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
      {-62135596800000, "0001-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.milliseconds);
    EXPECT_EQ(TimeStamp::fromMilliseconds(c.milliseconds).toString(), c.text);
  }
}

TEST(TimeStampTest, FormatsTheExtremesWithoutOverflow) {
  // Far outside any calendar a log line will show, but reachable through fromSeconds'
  // saturation; the sanitizer build checks the arithmetic.
  struct Case {
    std::int64_t milliseconds;
    const char* ending;
  };
  // kMax ends in 807 ms. kMin ends in ...808, whose floored remainder is 1000-808 = 192, and
  // kMin+1 gives 193.
  const Case cases[] = {{kMax, ".807Z"}, {kMin, ".192Z"}, {kMin + 1, ".193Z"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.milliseconds);
    const std::string text = TimeStamp::fromMilliseconds(c.milliseconds).toString();
    EXPECT_TRUE(text.ends_with(c.ending)) << text;
  }
}

TEST(TimeStampTest, OrdersByInstant) {
  const TimeStamp early = TimeStamp::fromMilliseconds(-5);
  const TimeStamp late = TimeStamp::fromMilliseconds(3);
  EXPECT_LT(early, late);
  EXPECT_GT(late, early);
  EXPECT_LE(early, early);
  EXPECT_NE(early, late);
  // Subtraction yields signed milliseconds: 3 - (-5) = 8.
  EXPECT_EQ(late - early, 8);
  EXPECT_EQ(early - late, -8);
  EXPECT_LT(TimeStamp::fromSeconds(1), TimeStamp::fromMilliseconds(1001));
}

TEST(TimeUtilTest, CurrentTimeFollowsTheSystemClock) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  // The reading must lie between two system_clock samples taken around it, both in milliseconds.
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const TimeStamp now = TimeUtil::getCurrentUTCTime();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(now.getRawValue(), before);
  EXPECT_LE(now.getRawValue(), after);
}

}  // namespace
}  // namespace quarn::base
