#pragma once
// Layer-internal: the IAsyncMessageStream that StreamFactory makes. A receive reads the 4-byte
// length and then exactly the message, never beyond it, so the byte stream can be read directly
// afterwards. A send writes length and bytes as one write. Holds its byte stream (shared).

#include <atomic>
#include <memory>

#include "quarn/io/net/IAsyncMessageStream.h"

namespace quarn::io {

class MessageStream final : public IAsyncMessageStream,
                            public std::enable_shared_from_this<MessageStream> {
 public:
  MessageStream(std::shared_ptr<IAsyncStream> stream, std::size_t maxMessageSize);

  void receive(std::shared_ptr<IAsyncMessageStreamReceiveHandler> handler) override;
  void send(std::shared_ptr<IAsyncWriteHandler> handler) override;
  std::shared_ptr<IAsyncStream> getStream() const override { return stream_; }
  std::size_t getMaxMessageSize() const override { return maxMessageSize_; }

 private:
  class Receive;
  class Send;
  friend class Receive;

  const std::shared_ptr<IAsyncStream> stream_;  // shared: the message stream is a view on it
  const std::size_t maxMessageSize_;
  std::atomic<bool> receiving_{false};
};

}  // namespace quarn::io
