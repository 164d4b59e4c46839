#include "quarn/io/yamux/MultiplexStream.h"

#include "quarn/exception/Exceptions.h"

namespace quarn::io {

MultiplexStream::MultiplexStream(std::shared_ptr<StrandedEngine> strandedEngine, std::uint32_t id,
                                 yamux::Clock::time_point now)
    : yamux::Stream(id, now),
      strandedEngine_(std::move(strandedEngine)),
      count_(strandedEngine_->context, AsioIOContext::ObjectKind::kExtension) {}

MultiplexStream::~MultiplexStream() {
  // A stream that left its session with bytes its reader never took. (The engine's table never
  // holds the last reference: a stream that ended both ways holding bytes is let go on the
  // strand.)
  const std::size_t held = receivedBytes();
  if (held == 0) return;
  if (strandedEngine_->strand.running_in_this_thread()) {
    strandedEngine_->engine.discard(*this);
    strandedEngine_->publishFigures();
    return;
  }
  // The last owner is a program thread: the bytes go with this stream, and the engine forgets
  // them on the strand.
  try {
    strandedEngine_->run([core = strandedEngine_.get(), held] { core->engine.discarded(held); });
  } catch (const std::exception&) {
    // Only allocation can fail: the session's count stays too high until it ends.
  }
}

std::shared_ptr<MultiplexStream> MultiplexStream::self() {
  return std::static_pointer_cast<MultiplexStream>(yamux::Stream::shared_from_this());
}

IIOContext& MultiplexStream::getIOContext() const { return strandedEngine_->context; }

std::shared_ptr<IAsyncStream> MultiplexStream::getStream() const {
  return std::const_pointer_cast<MultiplexStream>(
      std::static_pointer_cast<const MultiplexStream>(shared_from_this()));
}

void MultiplexStream::setExtensionData(std::shared_ptr<IMultiplexExtensionData> data) {
  // What it replaces (or the data itself, when the stream has finished) goes at the end of this
  // call, on the caller's thread.
  const auto letGo = yamux::Engine::setData(*this, std::move(data));
}

std::shared_ptr<IMultiplexExtensionData> MultiplexStream::getExtensionData() const {
  return yamux::Engine::data(*this);
}

bool MultiplexStream::isOpen() const { return yamux::Engine::isOpen(*this); }

bool MultiplexStream::isReadable() const { return yamux::Engine::isReadable(*this); }

void MultiplexStream::read(std::size_t maxBytes, std::shared_ptr<IAsyncReadHandler> handler) {
  if (!handler) throw quarn::exception::IllegalArgumentException("read handler cannot be null");
  strandedEngine_->run([stream = self(), handler = std::move(handler), maxBytes]() mutable {
    stream->strandedEngine_->engine.read(*stream, std::move(handler), maxBytes,
                                         yamux::Clock::now());
  });
}

void MultiplexStream::write(std::shared_ptr<IAsyncWriteHandler> handler) {
  if (!handler) throw quarn::exception::IllegalArgumentException("write handler cannot be null");
  strandedEngine_->run([stream = self(), handler = std::move(handler)]() mutable {
    stream->strandedEngine_->engine.write(*stream, std::move(handler));
  });
}

void MultiplexStream::close() {
  strandedEngine_->run([stream = self()] {
    stream->strandedEngine_->engine.closeStream(*stream, yamux::Clock::now());
  });
}

void MultiplexStream::shutdownWrite() {
  strandedEngine_->run(
      [stream = self()] { stream->strandedEngine_->engine.shutdownWrite(*stream); });
}

void MultiplexStream::reset() {
  strandedEngine_->run(
      [stream = self()] { stream->strandedEngine_->engine.reset(*stream, yamux::Clock::now()); });
}

}  // namespace quarn::io
