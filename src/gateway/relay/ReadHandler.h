#pragma once
// The read half of one relay direction: one block read from the source, handed on to a
// WriteHandler (the bytes are moved, not copied). A new handler per block; the pending read
// holds it. Runs on the source's strand.

#include <memory>

#include "gateway/relay/Relay.h"
#include "quarn/io/net/IAsyncReadHandler.h"

namespace zrb::core {

class ReadHandler final : public quarn::io::IAsyncReadHandler {
 public:
  // `buffer` may carry a previous block's storage, to be reused.
  ReadHandler(std::shared_ptr<Relay> relay, Relay::Direction direction,
              quarn::base::SecureBytes buffer = {});

  void readCompleted(const quarn::io::ErrorCode& error) override;
  quarn::base::SecureBytes& getBuffer() override { return buffer_; }

 private:
  const std::shared_ptr<Relay> relay_;
  const Relay::Direction direction_;
  quarn::base::SecureBytes buffer_;
};

}  // namespace zrb::core
