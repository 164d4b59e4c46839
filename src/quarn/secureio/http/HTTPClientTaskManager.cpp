/*
 * Checks the arguments for a new client task and builds it, or builds a client context with the
 * given number of worker threads. Neither call starts anything: a task runs only once a client
 * context's startTask takes it.
 */
#include "quarn/secureio/http/HTTPClientTaskManager.h"

#include "quarn/exception/Exceptions.h"
#include "quarn/secureio/http/HTTPClientContext.h"
#include "quarn/secureio/http/HTTPClientTask.h"

namespace quarn::secureio {

std::shared_ptr<IHTTPClientContext> HTTPClientTaskManager::createHTTPClientContext(
    std::uint8_t threads) {
  return std::make_shared<http::HTTPClientContext>(threads);
}

// The checks run in argument order, so a call with several bad arguments reports the first.
std::shared_ptr<IHTTPClientTask> HTTPClientTaskManager::createAsyncHTTPClientTask(
    const std::shared_ptr<core::ISecurityContext>& securityContext,
    const std::shared_ptr<io::IIOContext>& ioContext,
    const std::shared_ptr<io::proto::IHTTPRequest>& request,
    const std::shared_ptr<IHTTPClientDelegate>& delegate) {
  (void)ioContext;  // the task runs on the client context it is started on
  if (securityContext == nullptr) {
    throw exception::IllegalArgumentException("HTTP client task needs a security context");
  }
  if (request == nullptr) throw exception::IllegalArgumentException("HTTP request cannot be null");
  // A request without a URL is refused here, because the task's TLS check takes its host name from
  // this URL.
  if (request->getURL() == nullptr) {
    throw exception::IllegalArgumentException("HTTP request has no URL");
  }
  if (delegate == nullptr) {
    throw exception::IllegalArgumentException("HTTP client delegate cannot be null");
  }
  // The task is built but not started, so its settings can still be changed until a client context
  // starts it.
  return std::make_shared<http::HTTPClientTask>(securityContext, request, delegate);
}

}  // namespace quarn::secureio
