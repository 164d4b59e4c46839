/*
 * Wraps the Asio context behind a program's I/O context in a new DeadlineTimer, and refuses a null
 * context before building anything.
 */
#include "quarn/io/net/TimerFactory.h"

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/DeadlineTimer.h"

namespace quarn::io {

std::shared_ptr<IDeadlineTimer> TimerFactory::createDeadlineTimer(
    const std::shared_ptr<IIOContext>& context) {
  if (!context) throw quarn::exception::IllegalArgumentException("I/O context cannot be null");
  return std::make_shared<DeadlineTimer>(asioContextOf(*context));
}

}  // namespace quarn::io
