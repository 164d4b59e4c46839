/*
 * Reads the system clock and truncates its time since the epoch to whole milliseconds; the
 * resolution argument is ignored.
 */
#include "quarn/base/TimeUtil.h"

#include <chrono>

namespace quarn::base {

TimeStamp TimeUtil::getCurrentUTCTime(int /*resolution*/) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return TimeStamp::fromMilliseconds(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace quarn::base
