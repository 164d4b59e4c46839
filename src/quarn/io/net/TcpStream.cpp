#include "quarn/io/net/TcpStream.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <climits>
#include <cstring>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/ContinuationQueue.h"
#include "quarn/io/net/NetError.h"
#include "quarn/io/net/NoThrowHandlerCall.h"

namespace quarn::io {
namespace {

TcpStream::Socket withFlags(TcpStream::Socket socket, const SocketOptions& options) {
  boost::system::error_code ignored;
  if (options.getTcpNoDelay() != SocketOptions::kSystemDefault) {
    socket.set_option(
        boost::asio::ip::tcp::no_delay(options.getTcpNoDelay() == SocketOptions::kEnabled),
        ignored);
  }
  if (options.getKeepAlive() != SocketOptions::kSystemDefault) {
    socket.set_option(
        boost::asio::socket_base::keep_alive(options.getKeepAlive() == SocketOptions::kEnabled),
        ignored);
  }
  if (const auto bytes = options.getSendBufferSize(); bytes != 0) {
    socket.set_option(boost::asio::socket_base::send_buffer_size(
                          static_cast<int>(std::min<std::uint32_t>(bytes, INT_MAX))),
                      ignored);
  }
  if (const auto bytes = options.getReceiveBufferSize(); bytes != 0) {
    socket.set_option(boost::asio::socket_base::receive_buffer_size(
                          static_cast<int>(std::min<std::uint32_t>(bytes, INT_MAX))),
                      ignored);
  }
  return socket;
}

}  // namespace

std::shared_ptr<TcpStream> TcpStream::create(AsioIOContext& context, Socket socket,
                                             const SocketOptions& options) {
  return std::make_shared<TcpStream>(Private{}, context, std::move(socket), options);
}

TcpStream::TcpStream(Private, AsioIOContext& context, Socket socket, const SocketOptions& options)
    : context_(context),
      count_(context, AsioIOContext::ObjectKind::kTcpStream),
      driver_(SocketDriver::create(context, withFlags(std::move(socket), options))) {
  driver_->setTimeLimit(SocketDriver::kRead, options.getReadTimeoutInMillis());
  driver_->setTimeLimit(SocketDriver::kWrite, options.getWriteTimeoutInMillis());
}

TcpStream::~TcpStream() = default;

template <typename Function>
void TcpStream::onStrand(Function&& function) {
  // Queued behind the reads and writes that this thread queued before, so they keep their order.
  if (driver_->mayRunInline()) {
    function();
  } else {
    // Deferred rather than posted: from a worker thread the operation starts on the same thread
    // once the current handler returns, without waking another thread.
    ContinuationQueue::defer(getStrand(), std::forward<Function>(function));
  }
}

IIOContext& TcpStream::getIOContext() const { return context_; }

bool TcpStream::isOpen() const { return driver_->isOpen(); }

bool TcpStream::isReadable() const { return isOpen() && !peerEnded_.load(); }

void TcpStream::setReadTimeoutInMillis(std::uint32_t milliseconds) {
  driver_->setTimeLimit(SocketDriver::kRead, milliseconds);
}

void TcpStream::setWriteTimeoutInMillis(std::uint32_t milliseconds) {
  driver_->setTimeLimit(SocketDriver::kWrite, milliseconds);
}

std::uint32_t TcpStream::getReadTimeoutInMillis() const {
  return driver_->getTimeLimit(SocketDriver::kRead);
}

std::uint32_t TcpStream::getWriteTimeoutInMillis() const {
  return driver_->getTimeLimit(SocketDriver::kWrite);
}

// ---- reading -----------------------------------------------------------------------------------

void TcpStream::read(std::size_t maxBytes, std::shared_ptr<IAsyncReadHandler> handler) {
  if (!handler) throw quarn::exception::IllegalArgumentException("read handler cannot be null");
  // Started here only when nothing else would start it soon: queued, it starts right after the
  // caller returns and may then complete at once.
  if (driver_->mayRunInline()) {
    startRead(maxBytes, std::move(handler), false);
    return;
  }
  ContinuationQueue::defer(
      getStrand(), [self = shared_from_this(), maxBytes, handler = std::move(handler)]() mutable {
        self->startRead(maxBytes, std::move(handler), true);
      });
}

void TcpStream::startRead(std::size_t maxBytes, std::shared_ptr<IAsyncReadHandler> handler,
                          bool mayCompleteNow) {
  boost::system::error_code refusal;
  if (driver_->isClosed()) {
    releaseAhead();
    refusal = driver_->endReason(SocketDriver::kRead);
  } else if (reading_) {
    refusal = makeErrorCode(NetError::kOperationInProgress);
  }
  if (refusal) {
    boost::asio::post(
        getStrand(), ContinuationQueue::bind(getStrand(), [handler = std::move(handler), refusal] {
          callHandlerLoggingExceptions("a read handler", [&] { handler->readCompleted(refusal); });
        }));
    return;
  }
  reading_ = true;
  readMax_ = std::max<std::size_t>(1, maxBytes);
  if (aheadEnd_ > aheadStart_) {
    deliverAhead(std::move(handler), mayCompleteNow);
    return;
  }
  if (bulkReading_ && mayCompleteNow && tryReadNow(handler)) return;
  if (bulkReading_) {
    readNow(std::move(handler));
  } else {
    waitAndRead(std::move(handler));
  }
}

bool TcpStream::tryReadNow(const std::shared_ptr<IAsyncReadHandler>& handler) {
  // Data has been flowing and the caller is not inside read(): take what the socket holds now
  // and complete at once, which saves a pass through the reactor per block of a bulk transfer.
  if (readMax_ >= kDirectReadBytes) return tryReadDirect(handler);
  // Reads of a small block take up to kReadAheadBytes, and the next reads are served from
  // them: one system call for several blocks.
  const std::size_t size = std::max(readMax_, kReadAheadBytes);
  if (!ahead_ || aheadCapacity_ < size) {
    ahead_.reset(new unsigned char[size]);
    aheadCapacity_ = size;
  }
  boost::system::error_code error;
  const std::size_t bytes = driver_->tryRead(ahead_.get(), size, error);
  if (SocketDriver::wouldBlock(error)) {
    releaseAhead();
    return false;
  }
  if (error) {
    releaseAhead();
    bulkReading_ = false;
    finishRead(handler, error);
    return true;
  }
  aheadStart_ = 0;
  aheadEnd_ = bytes;
  bulkReading_ = bytes >= readMax_;
  deliverAhead(handler, true);
  return true;
}

bool TcpStream::tryReadDirect(const std::shared_ptr<IAsyncReadHandler>& handler) {
  // A block this large is worth its system call: read straight into the caller's buffer, with
  // no read-ahead to copy from. (A reused buffer keeps its size, so sizing it zeroes nothing.)
  if (aheadStart_ == aheadEnd_) releaseAhead();
  auto& buffer = handler->getBuffer();
  buffer.resize(readMax_);
  boost::system::error_code error;
  const std::size_t bytes = driver_->tryRead(buffer.data(), readMax_, error);
  if (SocketDriver::wouldBlock(error)) return false;
  buffer.resize(error ? 0 : bytes);
  // A quarter of the block still marks a flowing stream (the sender rarely keeps a whole one
  // ready); below that, the next read waits for readiness first.
  bulkReading_ = !error && bytes >= readMax_ / 4;
  finishRead(handler, error);
  return true;
}

void TcpStream::deliverAhead(std::shared_ptr<IAsyncReadHandler> handler, bool mayCompleteNow) {
  const std::size_t take = std::min(readMax_, aheadEnd_ - aheadStart_);
  auto& buffer = handler->getBuffer();
  buffer.resize(take);
  std::memcpy(buffer.data(), ahead_.get() + aheadStart_, take);
  aheadStart_ += take;
  // A read that did not fill the buffer marks a quiet stream: it keeps no buffer.
  if (aheadStart_ == aheadEnd_ && !bulkReading_) releaseAhead();
  if (mayCompleteNow) {
    reading_ = false;
    callHandlerLoggingExceptions("a read handler", [&] { handler->readCompleted({}); });
    return;
  }
  ContinuationQueue::defer(getStrand(), [self = shared_from_this(), handler = std::move(handler)] {
    self->reading_ = false;
    callHandlerLoggingExceptions("a read handler", [&] { handler->readCompleted({}); });
  });
}

void TcpStream::releaseAhead() noexcept {
  ahead_.reset();
  aheadCapacity_ = 0;
  aheadStart_ = 0;
  aheadEnd_ = 0;
}

void TcpStream::readNow(std::shared_ptr<IAsyncReadHandler> handler) {
  auto& buffer = handler->getBuffer();
  buffer.resize(readMax_);
  driver_->readSome(buffer.data(), readMax_,
                    [self = shared_from_this(), handler = std::move(handler)](
                        const boost::system::error_code& error, std::size_t bytes) {
                      handler->getBuffer().resize(bytes);
                      self->bulkReading_ = !error && bytes == self->readMax_;
                      self->finishRead(handler, error);
                    });
}

void TcpStream::waitAndRead(std::shared_ptr<IAsyncReadHandler> handler) {
  driver_->waitReadable([self = shared_from_this(), handler = std::move(handler)](
                            const boost::system::error_code& error) mutable {
    auto& buffer = handler->getBuffer();
    if (error) {
      self->finishRead(handler, error);
      return;
    }
    // A quiet stream's read mostly finds a few bytes (a request, a keystroke): they go to a
    // small buffer on the stack first, and the reader's buffer is sized to them, so that no
    // block is allocated and zeroed for them (nor wiped when the reader lets it go). When that
    // buffer fills, more is likely waiting: the next read takes it at once.
    unsigned char first[kQuietReadBytes];
    const std::size_t size = std::min(self->readMax_, sizeof first);
    boost::system::error_code readError;
    const std::size_t bytes = self->driver_->tryRead(first, size, readError);
    if (SocketDriver::wouldBlock(readError)) {
      self->waitAndRead(std::move(handler));
      return;
    }
    if (!readError) {
      buffer.resize(bytes);
      std::memcpy(buffer.data(), first, bytes);
    }
    self->bulkReading_ = !readError && bytes == size;
    self->finishRead(handler, readError);
  });
}

void TcpStream::finishRead(const std::shared_ptr<IAsyncReadHandler>& handler,
                           boost::system::error_code error) {
  if (error) handler->getBuffer().clear();
  if (error == boost::asio::error::eof) peerEnded_ = true;
  reading_ = false;
  callHandlerLoggingExceptions("a read handler", [&] { handler->readCompleted(error); });
}

// ---- writing and closing -----------------------------------------------------------------------

void TcpStream::write(std::shared_ptr<IAsyncWriteHandler> handler) {
  if (!handler) throw quarn::exception::IllegalArgumentException("write handler cannot be null");
  if (driver_->mayRunInline()) {
    driver_->write(std::move(handler), false);
    return;
  }
  ContinuationQueue::defer(getStrand(),
                           [self = shared_from_this(), handler = std::move(handler)]() mutable {
                             self->driver_->write(std::move(handler), true);
                           });
}

void TcpStream::shutdownSend() {
  const auto& strand = getStrand();
  boost::asio::post(strand, ContinuationQueue::bind(strand, [self = shared_from_this()] {
                      if (self->isOpen()) self->driver_->shutdownSend();
                    }));
}

void TcpStream::close() {
  // Graceful: the queued writes still leave (see SocketDriver::closeAfterWrites), and their
  // handlers keep the connection alive until they have.
  driver_->closeAfterWrites();
  // The read-ahead goes with the reading; a read in flight ends through the driver.
  onStrand([self = shared_from_this()] { self->releaseAhead(); });
}

}  // namespace quarn::io
