#pragma once
// Receives the end of one wait of a deadline timer. Implemented by program code; the timer keeps
// it alive until called, exactly once, on a worker thread of the timer's context.

#include "quarn/io/net/ErrorCode.h"

namespace quarn::io {

class ITimerEventHandler {
 public:
  virtual ~ITimerEventHandler() = default;

  // No error when the deadline was reached; operation_aborted when the wait was canceled or
  // replaced by a new one.
  virtual void timerExpired(const ErrorCode& error) = 0;
};

}  // namespace quarn::io
