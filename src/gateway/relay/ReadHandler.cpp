/*
 * Relays one block at a time in one direction. A completed read moves its bytes into a
 * WriteHandler on the destination, and that writer starts the next ReadHandler through nextRead,
 * reusing the buffer. End of stream half-closes through the relay, while other read errors and
 * throwing writes close both streams. Each handler holds the relay strongly, so the relay lives
 * while any read or write is pending.
 */
#include "gateway/relay/ReadHandler.h"

#include <exception>

#include "gateway/relay/WriteHandler.h"
#include "quarn/io/net/ErrorCodeUtil.h"
#include "quarn/logging/Logger.h"

namespace zrb::core {

using quarn::io::ErrorCodeUtil;
using quarn::logging::Logger;

ReadHandler::ReadHandler(std::shared_ptr<Relay> relay, Relay::Direction direction,
                         bool closeBothOnWriteError, quarn::base::SecureBytes buffer)
    : relay_(std::move(relay)),
      direction_(direction),
      buffer_(std::move(buffer)),
      closeBothOnWriteError_(closeBothOnWriteError) {}

namespace {

// The read after a WriteHandler's block (see WriteHandler::NextRead).
std::shared_ptr<quarn::io::IAsyncReadHandler> nextRead(std::shared_ptr<Relay> relay,
                                                       Relay::Direction direction,
                                                       bool closeBothOnWriteError,
                                                       quarn::base::SecureBytes buffer) {
  return std::make_shared<ReadHandler>(std::move(relay), direction, closeBothOnWriteError,
                                       std::move(buffer));
}

}  // namespace

void ReadHandler::startRelay(const std::shared_ptr<Relay>& relay) {
  // Each direction whose source is still alive starts its own read; a side already gone does not
  // stop the other.
  for (const Relay::Direction direction : {Relay::kToTarget, Relay::kToClient}) {
    if (auto source = relay->source(direction)) {
      source->read(
          Relay::kBlockBytes,
          std::make_shared<ReadHandler>(relay, direction, Relay::closeBothOnWriteError(direction)));
    }
  }
}

void ReadHandler::readCompleted(const quarn::io::ErrorCode& error) {
  // The relay holds the streams weakly, so either may already be gone here.
  auto source = relay_->source(direction_);
  auto destination = relay_->destination(direction_);
  if (error) {
    // End of stream is handed to the relay to half-close, and the other direction carries on.
    if (ErrorCodeUtil::isEndOfStream(error)) {
      relay_->endOfData(direction_);
      return;
    }
    // Closed and canceled errors are not logged.
    if (!ErrorCodeUtil::isConnectionClosedError(error) && !ErrorCodeUtil::isCanceledError(error)) {
      const std::string message = error.message();
      Logger::logFormattedMessage(Logger::kWarning,
                                  "reader: '%s' error on receive for user [%s]: %s (%d)",
                                  Relay::name(direction_), relay_->userId().c_str(),
                                  message.c_str(), error.value());
    }
    if (source) source->close();
    if (destination) destination->close();
    return;
  }
  // A block with no open destination has nowhere to go, so the source is closed to stop further
  // reads.
  if (!destination || !destination->isOpen()) {
    if (source) source->close();
    return;
  }
  try {
    // The buffer moves into the writer and returns through nextRead to the next read.
    destination->write(std::make_shared<WriteHandler>(relay_, direction_, closeBothOnWriteError_,
                                                      std::move(buffer_), &nextRead));
  } catch (const std::exception& e) {
    // A throwing write closes both sides, whatever closeBothOnWriteError says.
    Logger::logFormattedMessage(Logger::kError, "reader: '%s' exception on writing: %s",
                                Relay::name(direction_), e.what());
    if (source) source->close();
    destination->close();
  }
}

}  // namespace zrb::core
