#pragma once
// The write half of one relay direction: writes one block to the destination, then starts the
// next read from the source with a fresh ReadHandler (which takes over the buffer's storage). A
// new handler per block; the pending write holds it. Runs on the destination's strand.

#include <memory>

#include "gateway/relay/Relay.h"
#include "quarn/io/net/IAsyncWriteHandler.h"

namespace zrb::core {

class WriteHandler final : public quarn::io::IAsyncWriteHandler {
 public:
  WriteHandler(std::shared_ptr<Relay> relay, Relay::Direction direction,
               quarn::base::SecureBytes bytes);

  void writeCompleted(const quarn::io::ErrorCode& error) override;
  quarn::base::SecureBytes& getBuffer() override { return buffer_; }

 private:
  const std::shared_ptr<Relay> relay_;
  const Relay::Direction direction_;
  quarn::base::SecureBytes buffer_;
};

}  // namespace zrb::core
