#pragma once
// An outgoing TCP connection: name resolution and connect, then the connected stream. It owns the
// stream: while the caller keeps this object, the stream stays alive; releasing it closes the
// stream. Any thread.

#include <memory>

#include "quarn/io/net/IAsyncTimeoutStream.h"

namespace quarn::io {

class IAsyncSocketConnection {
 public:
  virtual ~IAsyncSocketConnection() = default;

  // Aborts a resolution or connect still running (the handler gets operation_aborted) and
  // closes the stream if there is one.
  virtual void cancel() = 0;

  // The connected stream; empty until the handler has been called with success.
  virtual std::shared_ptr<IAsyncTimeoutStream> getStream() const = 0;
};

}  // namespace quarn::io
