#include "gateway/admission/ApplicationLatch.h"

namespace zrb::core {

std::shared_ptr<void> ApplicationLatch::ticket() {
  {
    const std::lock_guard lock(mutex_);
    ++pending_;
  }
  // The ticket keeps the latch: the last one may be released just as the waiting thread goes on
  // and lets go of it.
  return std::shared_ptr<void>(nullptr, [latch = shared_from_this()](void*) { latch->done(); });
}

void ApplicationLatch::wait() {
  std::unique_lock lock(mutex_);
  allDone_.wait(lock, [this] { return pending_ == 0; });
}

void ApplicationLatch::done() {
  const std::lock_guard lock(mutex_);
  if (--pending_ == 0) allDone_.notify_all();
}

}  // namespace zrb::core
