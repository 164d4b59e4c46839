#pragma once
// Receives the result of one IAsyncStream::read. The stream keeps the handler alive (shared_ptr)
// until it has called readCompleted, exactly once, on a worker thread of the stream's context.

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/io/net/ErrorCode.h"

namespace quarn::io {

class IAsyncReadHandler {
 public:
  virtual ~IAsyncReadHandler() = default;

  // On success the buffer holds exactly the bytes read (at least one); its earlier content is
  // gone. On failure its content is unspecified.
  virtual void readCompleted(const ErrorCode& error) = 0;

  // The buffer the stream reads into. The stream may use it from the start of the read until
  // readCompleted; its capacity is reused, so a handler that keeps its buffer avoids allocation.
  virtual quarn::base::SecureBytes& getBuffer() = 0;
};

}  // namespace quarn::io
