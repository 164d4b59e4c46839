#pragma once
// Creates deadline timers. Stateless; any thread.

#include <memory>

#include "quarn/io/net/IDeadlineTimer.h"
#include "quarn/io/net/IIOContext.h"

namespace quarn::io {

class TimerFactory {
 public:
  static std::shared_ptr<IDeadlineTimer> createDeadlineTimer(
      const std::shared_ptr<IIOContext>& context);
};

}  // namespace quarn::io
