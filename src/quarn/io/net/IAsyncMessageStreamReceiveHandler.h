#pragma once
// Receives one message of an IAsyncMessageStream. The message stream keeps the handler alive until
// it has called messageReceived, exactly once, on a worker thread of the stream's context.

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/io/net/ErrorCode.h"

namespace quarn::io {

class IAsyncMessageStreamReceiveHandler {
 public:
  virtual ~IAsyncMessageStreamReceiveHandler() = default;

  // On success the buffer holds exactly the message (possibly empty). A message longer than the
  // stream's limit fails with NetError::kMessageTooLarge (a protocol error).
  virtual void messageReceived(const ErrorCode& error) = 0;

  virtual quarn::base::SecureBytes& getBuffer() = 0;
};

}  // namespace quarn::io
