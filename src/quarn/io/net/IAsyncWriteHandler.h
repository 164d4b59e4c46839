#pragma once
// Supplies the bytes of one IAsyncStream::write and receives its result. The stream keeps the
// handler alive (shared_ptr) until it has called writeCompleted, exactly once, on a worker thread
// of the stream's context.

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/io/net/ErrorCode.h"

namespace quarn::io {

class IAsyncWriteHandler {
 public:
  virtual ~IAsyncWriteHandler() = default;

  // Success means every byte of the buffer was handed on (to the socket, the TLS layer or the
  // multiplexed exchange).
  virtual void writeCompleted(const ErrorCode& error) = 0;

  // The bytes to write; the stream reads them in place (no copy is promised) and the handler
  // must leave the buffer untouched until writeCompleted.
  virtual quarn::base::SecureBytes& getBuffer() = 0;
};

}  // namespace quarn::io
