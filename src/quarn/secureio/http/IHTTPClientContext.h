#pragma once
// Runs HTTP client tasks on worker threads of its own (made by HTTPClientTaskManager), so that a
// caller blocking in a task's wait on a thread of any other context never starves the task.
// Destroying the context aborts the tasks still running. Any thread.

#include <memory>

#include "quarn/secureio/http/IHTTPClientTask.h"

namespace quarn::secureio {

class IHTTPClientContext {
 public:
  virtual ~IHTTPClientContext() = default;

  // Starts a task made by HTTPClientTaskManager. A null, foreign or already started task raises
  // IllegalArgumentException / IllegalStateException. Failures later go to the task's delegate.
  virtual void startTask(const std::shared_ptr<IHTTPClientTask>& task) = 0;
};

}  // namespace quarn::secureio
