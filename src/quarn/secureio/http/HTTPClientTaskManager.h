#pragma once
// Creates HTTP client contexts and tasks. Stateless; any thread.

#include <cstdint>
#include <memory>

#include "quarn/core/ISecurityContext.h"
#include "quarn/io/net/IIOContext.h"
#include "quarn/io/proto/IHTTPRequest.h"
#include "quarn/secureio/http/IHTTPClientContext.h"
#include "quarn/secureio/http/IHTTPClientDelegate.h"
#include "quarn/secureio/http/IHTTPClientTask.h"

namespace quarn::secureio {

class HTTPClientTaskManager {
 public:
  static constexpr std::uint8_t kDefaultThreads = 2;

  static std::shared_ptr<IHTTPClientContext> createHTTPClientContext(
      std::uint8_t threads = kDefaultThreads);

  // A task for `request` (which needs a URL), not yet started. TLS trusts the security
  // context's roots, checks the URL's host name and presents the token the context binds to
  // that host. `ioContext` names the caller's context; the task's I/O runs on the client
  // context it is started on. Null arguments other than `ioContext` raise
  // IllegalArgumentException.
  static std::shared_ptr<IHTTPClientTask> createAsyncHTTPClientTask(
      const std::shared_ptr<core::ISecurityContext>& securityContext,
      const std::shared_ptr<io::IIOContext>& ioContext,
      const std::shared_ptr<io::proto::IHTTPRequest>& request,
      const std::shared_ptr<IHTTPClientDelegate>& delegate);
};

}  // namespace quarn::secureio
