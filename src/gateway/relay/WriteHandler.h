#pragma once
// The write half of one relay direction: writes one block to the destination, then starts the
// next read from the source with a fresh ReadHandler (which takes over the buffer's storage). A
// new handler per block; the pending write holds it. Runs on the destination's strand. It is
// given the function that makes that ReadHandler, so that it need not know the read half.

#include <memory>

#include "gateway/relay/Relay.h"
#include "quarn/io/net/IAsyncReadHandler.h"
#include "quarn/io/net/IAsyncWriteHandler.h"

namespace zrb::core {

class WriteHandler final : public quarn::io::IAsyncWriteHandler {
 public:
  // Makes the read that follows a written block; it takes over the block's storage.
  using NextRead = std::shared_ptr<quarn::io::IAsyncReadHandler> (*)(
      std::shared_ptr<Relay> relay, Relay::Direction direction, bool closeBothOnWriteError,
      quarn::base::SecureBytes buffer);

  // `closeBothOnWriteError`: on a failed write, true closes both sides, false resets the
  // extension (see Relay::closeBothOnWriteError).
  WriteHandler(std::shared_ptr<Relay> relay, Relay::Direction direction, bool closeBothOnWriteError,
               quarn::base::SecureBytes bytes, NextRead nextRead);

  void writeCompleted(const quarn::io::ErrorCode& error) override;
  quarn::base::SecureBytes& getBuffer() override { return buffer_; }

 private:
  const std::shared_ptr<Relay> relay_;
  const Relay::Direction direction_;
  quarn::base::SecureBytes buffer_;
  const bool closeBothOnWriteError_;
  const NextRead nextRead_;
};

}  // namespace zrb::core
