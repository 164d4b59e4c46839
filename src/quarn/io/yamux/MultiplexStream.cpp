/*
 * A handle on one yamux stream of a session's core (StrandedEngine), named by key_. read, write,
 * close, shutdownWrite and reset each post a task to the core that calls the engine with key_.
 * Each task captures shared_from_this, so the handle lives until the task has run. open_ and
 * readable_ are set by publish and read without a lock on any thread. The extension data sits
 * under dataMutex_; finish takes it and stops later sets from storing anything. Destroying the
 * handle releases key_ in the core.
 */
#include "quarn/io/yamux/MultiplexStream.h"

#include "quarn/exception/Exceptions.h"

namespace quarn::io {

MultiplexStream::MultiplexStream(std::shared_ptr<StrandedEngine> core, yamux::StreamKey key)
    : core_(std::move(core)),
      key_(key),
      count_(core_->context(), AsioIOContext::ObjectKind::kExtension) {}

MultiplexStream::~MultiplexStream() {
  try {
    // Tells the core that no handle refers to this stream any more.
    core_->release(key_);
  } catch (const std::exception&) {
    // Only allocation can fail: the state stays until the session's engine goes.
  }
}

IIOContext& MultiplexStream::getIOContext() const { return core_->context(); }

std::shared_ptr<IAsyncStream> MultiplexStream::getStream() const {
  // Needs the cast because shared_from_this in a const method yields a pointer to const.
  return std::const_pointer_cast<MultiplexStream>(shared_from_this());
}

void MultiplexStream::setExtensionData(std::shared_ptr<IMultiplexExtensionData> data) {
  // What it replaces (or the data itself, when the stream has finished) goes at the end of this
  // call, on the caller's thread, outside the lock.
  std::unique_lock lock(dataMutex_);
  // Once finished, the data passed in stays in `data` and goes with it, so the stream never holds
  // data again.
  if (!finished_) data_.swap(data);
  lock.unlock();
}

std::shared_ptr<IMultiplexExtensionData> MultiplexStream::getExtensionData() const {
  const std::lock_guard lock(dataMutex_);
  return data_;
}

std::shared_ptr<IMultiplexExtensionData> MultiplexStream::finish() {
  const std::lock_guard lock(dataMutex_);
  finished_ = true;
  // Moving leaves data_ empty, so getExtensionData returns null from then on.
  return std::move(data_);
}

void MultiplexStream::publish(std::uint8_t flags) noexcept {
  // Each flag is relaxed and independent: a reader may see open_ and readable_ from different
  // publish calls.
  open_.store((flags & yamux::kStreamOpen) != 0, std::memory_order_relaxed);
  readable_.store((flags & yamux::kStreamReadable) != 0, std::memory_order_relaxed);
}

bool MultiplexStream::isOpen() const { return open_.load(std::memory_order_relaxed); }

bool MultiplexStream::isReadable() const { return readable_.load(std::memory_order_relaxed); }

void MultiplexStream::read(std::size_t maxBytes, std::shared_ptr<IAsyncReadHandler> handler) {
  // A null handler fails on the caller's thread, before anything is posted.
  if (!handler) throw quarn::exception::IllegalArgumentException("read handler cannot be null");
  core_->run([self = shared_from_this(), handler = std::move(handler), maxBytes]() mutable {
    // The time is taken when the task runs on the strand, not at the call.
    self->core_->engine().read(self->key_, std::move(handler), maxBytes, yamux::Clock::now());
  });
}

void MultiplexStream::write(std::shared_ptr<IAsyncWriteHandler> handler) {
  if (!handler) throw quarn::exception::IllegalArgumentException("write handler cannot be null");
  core_->run([self = shared_from_this(), handler = std::move(handler)]() mutable {
    self->core_->engine().write(self->key_, std::move(handler));
  });
}

void MultiplexStream::close() {
  core_->run([self = shared_from_this()] {
    self->core_->engine().closeStream(self->key_, yamux::Clock::now());
  });
}

void MultiplexStream::shutdownWrite() {
  core_->run([self = shared_from_this()] { self->core_->engine().shutdownWrite(self->key_); });
}

void MultiplexStream::reset() {
  core_->run([self = shared_from_this()] {
    self->core_->engine().reset(self->key_, yamux::Clock::now());
  });
}

}  // namespace quarn::io
