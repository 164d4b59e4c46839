#pragma once
// The read half of one relay direction: one block read from the source, handed on to a
// WriteHandler (the bytes are moved, not copied). A new handler per block; the pending read
// holds it. Runs on the source's strand. The read half knows the write half, never the reverse:
// each WriteHandler is given the function that makes the read after it.

#include <memory>

#include "gateway/relay/Relay.h"
#include "quarn/io/net/IAsyncReadHandler.h"

namespace zrb::core {

class ReadHandler final : public quarn::io::IAsyncReadHandler {
 public:
  // `buffer` may carry a previous block's storage, to be reused. `closeBothOnWriteError`: see
  // Relay::closeBothOnWriteError; handed on to the write of each block.
  ReadHandler(std::shared_ptr<Relay> relay, Relay::Direction direction, bool closeBothOnWriteError,
              quarn::base::SecureBytes buffer = {});

  // Starts both directions of `relay`. Raises what starting a read raises.
  static void startRelay(const std::shared_ptr<Relay>& relay);

  void readCompleted(const quarn::io::ErrorCode& error) override;
  quarn::base::SecureBytes& getBuffer() override { return buffer_; }

 private:
  const std::shared_ptr<Relay> relay_;
  const Relay::Direction direction_;
  quarn::base::SecureBytes buffer_;
  const bool closeBothOnWriteError_;
};

}  // namespace zrb::core
