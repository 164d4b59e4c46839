/*
 * Holds the two streams of one relayed extension weakly and maps each direction to its source and
 * destination. End of data in one direction half-closes that direction's destination. Both streams
 * close when both directions have ended or when a half-close could not be passed on.
 */
#include "gateway/relay/Relay.h"

#include "quarn/io/net/StreamShutdown.h"

namespace zrb::core {

Relay::Relay(const std::shared_ptr<quarn::io::IMultiplexExtension>& extension,
             const std::shared_ptr<quarn::io::IAsyncStream>& target, std::string userId)
    : extension_(extension),
      extensionStream_(extension->getStream()),
      targetStream_(target),
      userId_(std::move(userId)) {}

const char* Relay::name(Direction direction) {
  return direction == kToTarget ? "trunk side" : "server side";
}

std::shared_ptr<quarn::io::IAsyncStream> Relay::source(Direction direction) const {
  return direction == kToTarget ? extensionStream_.lock() : targetStream_.lock();
}

std::shared_ptr<quarn::io::IAsyncStream> Relay::destination(Direction direction) const {
  return direction == kToTarget ? targetStream_.lock() : extensionStream_.lock();
}

void Relay::endOfData(Direction direction) {
  bool passedOn = false;
  if (direction == kToTarget) {
    if (auto target = targetStream_.lock()) {
      passedOn = quarn::io::StreamShutdown::shutdownWrite(*target);
    }
  } else if (auto extension = extension_.lock()) {
    extension->shutdownWrite();
    passedOn = true;
  }
  // A side that cannot be half-closed ends the relay as a whole.
  if (!passedOn || endedDirections_.fetch_add(1) + 1 == 2) closeBoth();
}

void Relay::abort() {
  if (auto extension = extension_.lock()) {
    extension->reset();
  } else if (auto stream = extensionStream_.lock()) {
    stream->close();
  }
  if (auto stream = targetStream_.lock()) stream->close();
}

void Relay::closeBoth() {
  if (auto stream = extensionStream_.lock()) stream->close();
  if (auto stream = targetStream_.lock()) stream->close();
}

}  // namespace zrb::core
