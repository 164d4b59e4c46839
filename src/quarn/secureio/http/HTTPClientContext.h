#pragma once
// The layer's IHTTPClientContext: an I/O context of its own whose worker threads run the tasks'
// I/O. It remembers the tasks it started (weakly) so that its destruction can abort them before
// the I/O context goes: a task never outlives the threads its streams run on.

#include <memory>
#include <mutex>
#include <vector>

#include "quarn/io/net/IIOContext.h"
#include "quarn/secureio/http/HTTPConnectionPool.h"
#include "quarn/secureio/http/IHTTPClientContext.h"

namespace quarn::secureio::http {

class HTTPClientTask;

class HTTPClientContext final : public IHTTPClientContext {
 public:
  explicit HTTPClientContext(std::uint8_t threads);
  ~HTTPClientContext() override;

  void startTask(const std::shared_ptr<IHTTPClientTask>& task) override;

 private:
  // Owned here alone; tasks hold it weakly.
  const std::shared_ptr<io::IIOContext> ioContext_;
  // Shared with the tasks weakly: they return connections to it only while it exists.
  const std::shared_ptr<HTTPConnectionPool> pool_;
  std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<std::weak_ptr<HTTPClientTask>> tasks_;
};

}  // namespace quarn::secureio::http
