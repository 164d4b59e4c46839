#pragma once
// A timer on an I/O context, made by TimerFactory. One wait at a time: arming it again cancels
// the previous wait. Destroying the timer cancels its wait. Any thread.

#include <cstdint>
#include <memory>

#include "quarn/base/TimeStamp.h"
#include "quarn/io/net/ITimerEventHandler.h"

namespace quarn::io {

class IDeadlineTimer {
 public:
  virtual ~IDeadlineTimer() = default;

  // Waits until `milliseconds` from now.
  virtual void expiresFromNow(std::uint64_t milliseconds,
                              std::shared_ptr<ITimerEventHandler> handler) = 0;
  // Waits until the wall-clock time `when` (milliseconds since the epoch); a past time fires at
  // once.
  virtual void expiresAt(const quarn::base::TimeStamp& when,
                         std::shared_ptr<ITimerEventHandler> handler) = 0;
  // Cancels the pending wait, if any (its handler gets operation_aborted).
  virtual void cancel() = 0;
};

}  // namespace quarn::io
