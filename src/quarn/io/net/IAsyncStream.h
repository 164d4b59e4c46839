#pragma once
// A bidirectional asynchronous byte stream: a TCP connection, a TLS stream or one multiplexed
// stream (extension) of an exchange.
//
// Threads (see quarn/io/net/ConnectionModel.h): every method may be called from any thread.
// Handlers run on the strand of the stream's connection, exactly once per operation. A stream with
// a pending operation keeps itself alive.
//
// A handler never runs inside the call that started its operation, not even one that fails at
// once (a refusal, a closed stream): it runs after that call has returned. So a caller may start
// operations while it holds its own locks, and handlers may start the next operation without the
// stack growing; the multiplexed exchange starts the next read and write of the byte stream below
// it from inside its handling of an event and relies on this. A handler may run before the
// starting call has returned, on another thread.
//
// At most one read is pending at a time (a second one fails with NetError::kOperationInProgress);
// writes queue up and complete in order.
//
// Closing is graceful, and never calls a handler from inside close(). From the call on, the
// stream is no longer open: the pending read ends with operation_aborted, and so does every read
// or write started later. The writes already started still leave, in order, and then the stream
// sends its end (TCP FIN; a TLS stream its close_notify first; a multiplexed stream its FIN
// frame). Each of those writes completes as it goes. The last writes get a bounded time to
// leave (a TCP or TLS stream: SocketDriver::kCloseLinger, or less when the write time limit ends
// them sooner); the writes still unsent then end with timed_out and the connection is reset, so
// that the peer can tell that data is missing. The stream keeps itself alive until its last
// writes have ended, even when no one else holds it any more.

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

  // Closes the stream gracefully (see above); idempotent.
  virtual void close() = 0;

  // The context the stream's handlers run on.
  virtual IIOContext& getIOContext() const = 0;
};

}  // namespace quarn::io
