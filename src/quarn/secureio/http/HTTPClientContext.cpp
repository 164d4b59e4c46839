/*
 * Runs HTTP client tasks on an I/O context of its own, with one connection pool shared by them. On
 * destruction, tasks still alive are aborted before the pool is cleared and the I/O context is
 * stopped.
 */
#include "quarn/secureio/http/HTTPClientContext.h"

#include <algorithm>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/secureio/http/HTTPClientTask.h"

namespace quarn::secureio::http {

HTTPClientContext::HTTPClientContext(std::uint8_t threads)
    : ioContext_(io::IOContextFactory::createIOContext(threads, 4)),
      pool_(std::make_shared<HTTPConnectionPool>()) {}

HTTPClientContext::~HTTPClientContext() {
  std::vector<std::weak_ptr<HTTPClientTask>> tasks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tasks are aborted only after the lock is released, since abort runs delegate callbacks.
    tasks.swap(tasks_);
  }
  for (const auto& weak : tasks) {
    if (auto task = weak.lock()) task->abort();
  }
  pool_->clear();
  ioContext_->stop();
}

void HTTPClientContext::startTask(const std::shared_ptr<IHTTPClientTask>& task) {
  if (task == nullptr) throw exception::IllegalArgumentException("HTTP client task cannot be null");
  auto own = std::dynamic_pointer_cast<HTTPClientTask>(task);
  if (own == nullptr) {
    throw exception::IllegalArgumentException(
        "HTTP client task was not made by HTTPClientTaskManager");
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Expired entries are pruned on each start, so finished and freed tasks do not pile up in the
    // list.
    std::erase_if(tasks_, [](const auto& weak) { return weak.expired(); });
    tasks_.push_back(own);
  }
  own->start(ioContext_, pool_);
}

}  // namespace quarn::secureio::http
