#pragma once
// Clock access. Stateless; any thread.

#include "quarn/base/TimeStamp.h"

namespace quarn::base {

class TimeUtil {
 public:
  // The current UTC time. `resolution` is accepted for the callers' sake: 1 asks for
  // milliseconds, which is the only resolution a TimeStamp has.
  static TimeStamp getCurrentUTCTime(int resolution = 1);
};

}  // namespace quarn::base
