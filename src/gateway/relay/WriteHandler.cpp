#include "gateway/relay/WriteHandler.h"

#include <exception>

#include "quarn/io/net/ErrorCodeUtil.h"
#include "quarn/logging/Logger.h"

namespace zrb::core {

using quarn::io::ErrorCodeUtil;
using quarn::logging::Logger;

WriteHandler::WriteHandler(std::shared_ptr<Relay> relay, Relay::Direction direction,
                           bool closeBothOnWriteError, quarn::base::SecureBytes bytes,
                           NextRead nextRead)
    : relay_(std::move(relay)),
      direction_(direction),
      buffer_(std::move(bytes)),
      closeBothOnWriteError_(closeBothOnWriteError),
      nextRead_(nextRead) {}

void WriteHandler::writeCompleted(const quarn::io::ErrorCode& error) {
  auto source = relay_->source(direction_);
  auto destination = relay_->destination(direction_);
  if (error) {
    if (!ErrorCodeUtil::isCanceledError(error)) {
      const std::string message = error.message();
      Logger::logFormattedMessage(Logger::kWarning,
                                  "writer: '%s' error on write for user [%s]: %s (%d) ",
                                  Relay::name(direction_), relay_->userId().c_str(),
                                  message.c_str(), error.value());
    }
    // Bytes that cannot be delivered end the relay in both directions, so that neither side goes
    // on writing into a direction that no longer reads.
    if (closeBothOnWriteError_) {
      relay_->closeBoth();
    } else {
      relay_->abort();
    }
    return;
  }
  if (!source || !(source->isOpen() || source->isReadable())) {
    if (destination) destination->close();
    return;
  }
  try {
    // A full block means more is likely waiting: its storage goes on to the next read, with its
    // size kept (a read replaces the content, so no byte of it is zeroed first only to be
    // overwritten). After a short one the source is likely idle, and an idle extension should
    // hold no block.
    if (buffer_.size() < Relay::kBlockBytes) quarn::base::SecureBytes().swap(buffer_);
    source->read(Relay::kBlockBytes,
                 nextRead_(relay_, direction_, closeBothOnWriteError_, std::move(buffer_)));
  } catch (const std::exception& e) {
    Logger::logFormattedMessage(Logger::kError, "writer: '%s' exception on reading: %s",
                                Relay::name(direction_), e.what());
    if (destination) destination->close();
    source->close();
  }
}

}  // namespace zrb::core
