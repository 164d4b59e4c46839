#pragma once
// Layer-internal: the IDeadlineTimer that TimerFactory makes, an Asio steady timer. Its pending
// wait holds the event handler, not the timer. Any thread (calls are serialised by a mutex).

#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <mutex>

#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/IDeadlineTimer.h"

namespace quarn::io {

class DeadlineTimer final : public IDeadlineTimer {
 public:
  explicit DeadlineTimer(AsioIOContext& context);

  void expiresFromNow(std::uint64_t milliseconds,
                      std::shared_ptr<ITimerEventHandler> handler) override;
  void expiresAt(const quarn::base::TimeStamp& when,
                 std::shared_ptr<ITimerEventHandler> handler) override;
  void cancel() override;

 private:
  std::mutex mutex_;
  boost::asio::steady_timer timer_;  // guarded by mutex_
};

}  // namespace quarn::io
