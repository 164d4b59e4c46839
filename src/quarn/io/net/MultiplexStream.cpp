/*
 * Program calls on one multiplexed stream, each run under the core's mutex. Every call hands the
 * engine the stream itself. Calls that can produce frames or completions (read, write, close,
 * shutdownWrite, reset) then call afterProgramCallLocked with a ProgramFlush, so any sending
 * happens after the mutex is released. Queries only read the engine's state under the same mutex.
 */
#include "quarn/io/net/MultiplexStream.h"

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/LayerLock.h"

namespace quarn::io {

// The strand is made from the core's context, so this stream's handlers are serialized on their
// own strand. count_ registers the stream with the context as an extension.
MultiplexStream::MultiplexStream(std::shared_ptr<MultiplexCore> core, std::uint32_t id,
                                 yamux::Clock::time_point now)
    : yamux::Stream(id, now),
      core_(std::move(core)),
      strand_(core_->context.makeStrand()),
      count_(core_->context, AsioIOContext::ObjectKind::kExtension) {}

MultiplexStream::~MultiplexStream() {
  // A stream that left its session with bytes its reader never took. (No path drops the last
  // reference to such a stream under the core's mutex: a reset or an end empties the buffer
  // first, and a stream that ended both ways holding bytes is let go on its strand.)
  if (holdsReceivedBytes()) {
    const LayerLock lock(core_->mutex);
    core_->engine.discard(*this);
  }
}

IIOContext& MultiplexStream::getIOContext() const { return core_->context; }

// shared_from_this requires that a shared_ptr already owns the stream. The const casts only undo
// the method's const: the extension's stream is this same object.
std::shared_ptr<IAsyncStream> MultiplexStream::getStream() const {
  return std::const_pointer_cast<MultiplexStream>(
      std::static_pointer_cast<const MultiplexStream>(shared_from_this()));
}

void MultiplexStream::setExtensionData(std::shared_ptr<IMultiplexExtensionData> data) {
  const LayerLock lock(core_->mutex);
  core_->engine.setData(*this, std::move(data));
  core_->dispatchLocked();
}

std::shared_ptr<IMultiplexExtensionData> MultiplexStream::getExtensionData() const {
  const LayerLock lock(core_->mutex);
  return core_->engine.data(*this);
}

bool MultiplexStream::isOpen() const {
  const LayerLock lock(core_->mutex);
  return core_->engine.isOpen(*this);
}

bool MultiplexStream::isReadable() const {
  const LayerLock lock(core_->mutex);
  return core_->engine.isReadable(*this);
}

void MultiplexStream::read(std::size_t maxBytes, std::shared_ptr<IAsyncReadHandler> handler) {
  // A null handler throws before the mutex is taken, so nothing reaches the engine.
  if (!handler) throw quarn::exception::IllegalArgumentException("read handler cannot be null");
  // Declared before the lock, so it is destroyed after the lock: a flush hop it posts finds the
  // mutex already released.
  ProgramFlush flush;
  const LayerLock lock(core_->mutex);
  core_->engine.read(*this, std::move(handler), maxBytes, yamux::Clock::now());
  core_->afterProgramCallLocked(flush);
}

void MultiplexStream::write(std::shared_ptr<IAsyncWriteHandler> handler) {
  if (!handler) throw quarn::exception::IllegalArgumentException("write handler cannot be null");
  ProgramFlush flush;
  const LayerLock lock(core_->mutex);
  core_->engine.write(*this, std::move(handler));
  core_->afterProgramCallLocked(flush);
}

void MultiplexStream::close() {
  ProgramFlush flush;
  const LayerLock lock(core_->mutex);
  core_->engine.closeStream(*this, yamux::Clock::now());
  core_->afterProgramCallLocked(flush);
}

void MultiplexStream::shutdownWrite() {
  ProgramFlush flush;
  const LayerLock lock(core_->mutex);
  core_->engine.shutdownWrite(*this);
  core_->afterProgramCallLocked(flush);
}

void MultiplexStream::reset() {
  ProgramFlush flush;
  const LayerLock lock(core_->mutex);
  core_->engine.reset(*this, yamux::Clock::now());
  core_->afterProgramCallLocked(flush);
}

}  // namespace quarn::io
