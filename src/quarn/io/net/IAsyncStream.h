#pragma once
// A bidirectional asynchronous byte stream: a TCP connection, a TLS stream or one multiplexed
// stream (extension) of an exchange.
//
// Threads: every method may be called from any thread. Handlers run on a worker thread of the
// stream's context, one at a time per stream (each stream has its own strand), and exactly once
// per operation. A stream with a pending operation keeps itself alive.
//
// A handler never runs inside the call that started its operation, not even one that fails at
// once (a refusal, a closed stream): it runs after that call has returned. So a caller may start
// operations while it holds its own locks, and handlers may start the next operation without the
// stack growing; the multiplexed exchange calls the byte stream below it under its mutex and
// relies on this. A handler may run before the starting call has returned, on another thread.
//
// At most one read is pending at a time (a second one fails with NetError::kOperationInProgress);
// writes queue up and complete in order. Closing fails the pending operations with
// operation_aborted (a multiplexed stream first sends what is already queued).

#include <cstddef>
#include <memory>

#include "quarn/io/net/IAsyncReadHandler.h"
#include "quarn/io/net/IAsyncWriteHandler.h"

namespace quarn::io {

class IIOContext;

class IAsyncStream {
 public:
  virtual ~IAsyncStream() = default;

  // Reads at least one and at most `maxBytes` bytes (0 is taken as 1) into the handler's buffer,
  // which they replace: whatever the buffer held before is not kept, whatever its size (so a
  // reader that reuses a block passes it with its old size, and sizing it zeroes nothing).
  // The end of the stream is reported as boost::asio::error::eof. A null handler raises
  // quarn::exception::IllegalArgumentException; every other failure goes to the handler.
  virtual void read(std::size_t maxBytes, std::shared_ptr<IAsyncReadHandler> handler) = 0;

  // Writes the whole content of the handler's buffer. A null handler raises
  // quarn::exception::IllegalArgumentException; every other failure goes to the handler.
  virtual void write(std::shared_ptr<IAsyncWriteHandler> handler) = 0;

  // True until the stream is closed (here, by a fatal error or time-out, or - for a multiplexed
  // stream - by a reset or the end of its exchange).
  virtual bool isOpen() const = 0;

  // The second readiness test: true while a read can still deliver bytes, that is while the
  // stream is open and the peer has not ended it, or while bytes that arrived before the peer
  // ended it are still waiting to be read.
  virtual bool isReadable() const = 0;

  // Closes the stream; idempotent. Pending operations end with operation_aborted.
  virtual void close() = 0;

  // The context the stream's handlers run on.
  virtual IIOContext& getIOContext() const = 0;
};

}  // namespace quarn::io
