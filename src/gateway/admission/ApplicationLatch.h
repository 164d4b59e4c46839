#pragma once
// Counts the live exchanges that a new ACL is still being applied to, so that the thread that
// applies it can hand it to every exchange's strand at once and then wait for all of them
// together: the update takes as long as the slowest connection, not the sum of them.
//
// Each exchange's application holds a ticket; the ticket counts as done when its last copy is
// released, whether the work it stood for ran or was dropped uncalled (a context that goes away
// drops its pending work), so that a wait can never outlive the work it waits for.
//
// Ownership: held by shared_ptr by the applying thread and, through the tickets, by the work in
// flight. Threads: tickets are taken and waited for on the applying thread; released anywhere.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace zrb::core {

class ApplicationLatch : public std::enable_shared_from_this<ApplicationLatch> {
 public:
  // A ticket for one application: done when its last copy goes.
  std::shared_ptr<void> ticket();
  // Returns when every ticket taken so far is done.
  void wait();

 private:
  void done();

  std::mutex mutex_;  // guards pending_
  std::condition_variable allDone_;
  std::size_t pending_ = 0;
};

}  // namespace zrb::core
