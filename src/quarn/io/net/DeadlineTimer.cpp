/*
 * Wraps an Asio steady timer so that each arm replaces the expiry and starts a wait whose
 * completion calls the handler with the wait's error code. The handler is held only by that wait's
 * closure. A mutex serialises arming and cancelling across threads. Absolute deadlines are turned
 * into a relative wait in milliseconds.
 */
#include "quarn/io/net/DeadlineTimer.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "quarn/base/TimeUtil.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/ContinuationQueue.h"
#include "quarn/io/net/NoThrowHandlerCall.h"

namespace quarn::io {
namespace {

// Far enough for any real wait, near enough that steady_clock arithmetic cannot overflow.
constexpr std::uint64_t kMaxWaitMs = std::uint64_t{1} << 40;

}  // namespace

DeadlineTimer::DeadlineTimer(AsioIOContext& context) : timer_(context.getAsioContext()) {}

void DeadlineTimer::expiresFromNow(std::uint64_t milliseconds,
                                   std::shared_ptr<ITimerEventHandler> handler) {
  if (!handler) throw quarn::exception::IllegalArgumentException("timer handler cannot be null");
  const std::lock_guard lock(mutex_);
  // The cap keeps huge requests finite: UINT64_MAX becomes 2^40 ms, about 35 years. Setting a new
  // expiry aborts any wait still pending, whose handler then gets operation_aborted.
  timer_.expires_after(std::chrono::milliseconds(std::min(milliseconds, kMaxWaitMs)));
  timer_.async_wait(ContinuationQueue::bind(
      timer_.get_executor(),
      [handler = std::move(handler)](const boost::system::error_code& error) {
        // A throwing handler is logged instead of escaping into the I/O context; the Scope from
        // bind lets hops the handler defers run after it returns.
        callHandlerLoggingExceptions("a timer handler", [&] { handler->timerExpired(error); });
      }));
}

void DeadlineTimer::expiresAt(const quarn::base::TimeStamp& when,
                              std::shared_ptr<ITimerEventHandler> handler) {
  const auto now = quarn::base::TimeUtil::getCurrentUTCTime(1);
  const std::int64_t delay = when - now;
  // A deadline already past gives a negative delay, clamped to 0; for example, 5 ms ago becomes a
  // wait of 0 ms, and the handler runs as soon as the context reaches it.
  expiresFromNow(delay > 0 ? static_cast<std::uint64_t>(delay) : 0, std::move(handler));
}

void DeadlineTimer::cancel() {
  const std::lock_guard lock(mutex_);
  // The pending wait still completes, with operation_aborted, so its handler is called once more.
  timer_.cancel();
}

}  // namespace quarn::io
