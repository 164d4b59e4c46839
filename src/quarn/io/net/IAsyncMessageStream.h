#pragma once
// Messages over a byte stream: each message is a 4-byte big-endian length and that many bytes.
// The message stream reads no byte beyond the message it delivers, so the byte stream can be
// read directly afterwards. Made by StreamFactory::messageStream; it holds its byte stream.
// Any thread; one receive at a time.

#include <cstddef>
#include <memory>

#include "quarn/io/net/IAsyncMessageStreamReceiveHandler.h"
#include "quarn/io/net/IAsyncStream.h"
#include "quarn/io/net/IAsyncWriteHandler.h"

namespace quarn::io {

class IAsyncMessageStream {
 public:
  // The longest message a message stream accepts unless told otherwise.
  static constexpr std::size_t kDefaultMaxMessageSize = 4096;

  virtual ~IAsyncMessageStream() = default;

  // Receives one message into the handler's buffer. A null handler raises
  // IllegalArgumentException.
  virtual void receive(std::shared_ptr<IAsyncMessageStreamReceiveHandler> handler) = 0;

  // Sends the handler's buffer as one message (length prefix and bytes).
  virtual void send(std::shared_ptr<IAsyncWriteHandler> handler) = 0;

  virtual std::shared_ptr<IAsyncStream> getStream() const = 0;

  virtual std::size_t getMaxMessageSize() const = 0;
};

}  // namespace quarn::io
