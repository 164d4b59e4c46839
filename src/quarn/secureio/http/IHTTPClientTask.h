#pragma once
// One HTTP exchange (made by HTTPClientTaskManager, started by an IHTTPClientContext): connect to
// the server or through a proxy's CONNECT tunnel, TLS for https, send the request, receive the
// response through the delegate. Tasks are single-use. Any thread.
//
// Settings are taken before start; a change afterwards raises IllegalStateException.

#include <cstdint>
#include <memory>

#include "quarn/io/net/SocketOptions.h"
#include "quarn/io/proto/IHTTPRequest.h"
#include "quarn/io/proto/IHTTPResponse.h"
#include "quarn/secureio/ProxyConfig.h"
#include "quarn/secureio/http/HTTPClientTaskOptions.h"

namespace quarn::secureio {

class IHTTPClientTask {
 public:
  virtual ~IHTTPClientTask() = default;

  // Connect, read and write time limits (a limit of 0 stands for the task's default of 30 s, or
  // for the caller's wait when that is longer: every wait on a peer has a deadline, and none
  // ends before the caller stops waiting).
  virtual void setSocketOptions(const io::SocketOptions& options) = 0;
  // The proxy to use when the options allow proxies; null: the security context's.
  virtual void setProxyConfiguration(const std::shared_ptr<ProxyConfig>& proxy) = 0;
  virtual void setTaskOptions(const HTTPClientTaskOptions& options) = 0;

  // Waits until the response has arrived whole, the task failed, or `milliseconds` passed. Gives
  // the response, or null. A wait that runs out aborts the task, so nothing is left running.
  virtual std::shared_ptr<io::proto::IHTTPResponse> waitForResponse(std::uint32_t milliseconds) = 0;

  // Ends the task at once: the delegate's requestAborted, then every wait returns null.
  // Nothing happens when the task has already ended.
  virtual void abort() = 0;

  virtual const std::shared_ptr<io::proto::IHTTPRequest>& getRequest() const = 0;
};

}  // namespace quarn::secureio
