#pragma once
// Receives the connections that a socket server accepts. Implemented by program code; the server
// holds it by shared_ptr for its whole life, and nothing else of the server's does: a connection
// accepted but not yet handed over when the server is let go is closed instead. So a handler may
// hold the context it runs on without keeping it alive from that context's own queue. Called on a
// worker thread of the server's (first) context, possibly on several threads at once.

#include <memory>

#include "quarn/io/net/IAsyncTimeoutStream.h"

namespace quarn::io {

class IAsyncClientConnectionHandler {
 public:
  virtual ~IAsyncClientConnectionHandler() = default;

  // `stream` is connected and carries the server's time limits and flags. The handler owns it
  // from now on; dropping it closes the connection. Exceptions escaping here are logged and the
  // connection is closed.
  virtual void handleClientConnection(std::shared_ptr<IAsyncTimeoutStream> stream) = 0;
};

}  // namespace quarn::io
