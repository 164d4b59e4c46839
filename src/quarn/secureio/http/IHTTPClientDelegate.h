#pragma once
// Receives the events of HTTP client tasks. Implemented by program code; one delegate may serve
// many tasks at once, and the tasks call it from worker threads of their client context (never
// inline in the call that started the task), so an implementation must be thread-safe.
//
// The notifications with a body here are optional; the others must be answered.

#include <memory>
#include <string>

#include "quarn/base/BytesView.h"
#include "quarn/io/proto/IHTTPRequest.h"
#include "quarn/io/proto/IHTTPResponse.h"
#include "quarn/secureio/http/HTTPAuthenticationChallenge.h"
#include "quarn/secureio/http/HTTPAuthenticationResponse.h"

namespace quarn::secureio {

class IHTTPClientDelegate {
 public:
  using RequestPtr = std::shared_ptr<io::proto::IHTTPRequest>;
  using ResponsePtr = std::shared_ptr<io::proto::IHTTPResponse>;

  virtual ~IHTTPClientDelegate() = default;

  virtual void requestStarted(const RequestPtr& request) { (void)request; }
  // The TCP connection (to the server or to the proxy) stands.
  virtual void connected(const RequestPtr& request) { (void)request; }
  virtual void requestSent(const RequestPtr& request) { (void)request; }
  virtual void responseHeadersReceived(const RequestPtr& request, const ResponsePtr& response) {
    (void)request;
    (void)response;
  }
  // The task ended without a response: a network or TLS failure, a refused or canceled proxy
  // authentication, a response over the size cap, a time limit, or IHTTPClientTask::abort.
  // `response` is null when no response header had arrived.
  virtual void requestAborted(const RequestPtr& request, const ResponsePtr& response,
                              const std::string& error) = 0;
  // The next piece of the response body, in order (de-chunked). Only valid during the call.
  virtual void bodyDataReceived(const ResponsePtr& response, base::BytesView bytes) = 0;
  virtual void requestCompleted(const RequestPtr& request, const ResponsePtr& response) {
    (void)request;
    (void)response;
  }
  // The server answered 401 with a challenge. Credentials make the task send the request again
  // with them, once; cancel delivers the 401 response as it is.
  virtual HTTPAuthenticationResponse authenticationRequested(
      const HTTPAuthenticationChallenge& challenge) = 0;
  // The proxy answered the tunnel request with 407. Credentials make the task ask again with
  // them, once (a second 407 aborts the task); cancel aborts the task.
  virtual HTTPAuthenticationResponse proxyAuthenticationRequested(
      const HTTPAuthenticationChallenge& challenge) = 0;
  virtual void proxyTunnelEstablished(const RequestPtr& request) { (void)request; }
  virtual void connectionClosed(const RequestPtr& request) { (void)request; }
};

}  // namespace quarn::secureio
