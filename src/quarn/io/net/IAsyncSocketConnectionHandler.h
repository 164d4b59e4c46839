#pragma once
// Receives the result of SocketFactory::createAsyncSocketConnection. Implemented by program code;
// kept alive by the connection until called. Called on a worker thread of the connection's
// context.

#include <memory>

#include "quarn/io/net/ErrorCode.h"
#include "quarn/io/net/IAsyncTimeoutStream.h"

namespace quarn::io {

class IAsyncSocketConnectionHandler {
 public:
  virtual ~IAsyncSocketConnectionHandler() = default;

  // Called before each connect attempt with the socket's native descriptor, after the options
  // are applied; the default does nothing.
  virtual void socketCreated(int nativeHandle) { (void)nativeHandle; }

  // Called exactly once: on success with the connected stream (which has the options' read and
  // write limits), on failure (resolution, refusal, connect time limit, cancel) with the error
  // and no stream.
  virtual void socketConnected(const ErrorCode& error,
                               std::shared_ptr<IAsyncTimeoutStream> stream) = 0;
};

}  // namespace quarn::io
