#include "quarn/io/net/TcpStream.h"

#include <algorithm>
#include <cstring>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <span>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/ContinuationQueue.h"
#include "quarn/io/net/HandlerCall.h"
#include "quarn/io/net/NetError.h"

namespace quarn::io {
namespace {

// Queued writes sent with one gather call at most.
constexpr std::size_t kMaxGatheredWrites = 32;

}  // namespace

struct TcpStream::WriteItem {
  // Either a program write (its buffer is written) ...
  std::shared_ptr<IAsyncWriteHandler> handler;
  // ... or a layer-internal gather write.
  std::vector<boost::asio::const_buffer> buffers;
  std::function<void(const boost::system::error_code&)> done;

  void complete(const boost::system::error_code& error) {
    if (handler) {
      callHandler("a write handler", [&] { handler->writeCompleted(error); });
    } else if (done) {
      callHandler("a write callback", [&] { done(error); });
    }
  }
};

std::shared_ptr<TcpStream> TcpStream::create(AsioIOContext& context, Socket socket,
                                             const SocketOptions& options) {
  return std::make_shared<TcpStream>(Private{}, context, std::move(socket), options);
}

TcpStream::TcpStream(Private, AsioIOContext& context, Socket socket, const SocketOptions& options)
    : context_(context),
      count_(context, AsioIOContext::ObjectKind::kTcpStream),
      hook_(context, *this),
      strand_(socket.get_executor()),
      readTimeoutMs_(options.getReadTimeoutInMillis()),
      writeTimeoutMs_(options.getWriteTimeoutInMillis()),
      socket_(std::move(socket)),
      timer_(strand_) {
  boost::system::error_code ignored;
  if (options.getTcpNoDelay() != SocketOptions::kSystemDefault) {
    socket_.set_option(
        boost::asio::ip::tcp::no_delay(options.getTcpNoDelay() == SocketOptions::kEnabled),
        ignored);
  }
  if (options.getKeepAlive() != SocketOptions::kSystemDefault) {
    socket_.set_option(
        boost::asio::socket_base::keep_alive(options.getKeepAlive() == SocketOptions::kEnabled),
        ignored);
  }
  // Reads after a readiness wait must never block a worker thread.
  socket_.non_blocking(true, ignored);
  if (!socket_.is_open()) {
    open_ = false;
    closed_ = true;
  }
}

TcpStream::~TcpStream() = default;

template <typename Function>
void TcpStream::onStrand(Function&& function) {
  // Queued behind the reads and writes that this thread queued before, so they keep their order.
  if (mayRunInline()) {
    function();
  } else {
    // Deferred rather than posted: from a worker thread the operation starts on the same thread
    // once the current handler returns, without waking another thread.
    ContinuationQueue::defer(strand_, std::forward<Function>(function));
  }
}

IIOContext& TcpStream::getIOContext() const { return context_; }

bool TcpStream::isOpen() const { return open_.load(std::memory_order_acquire); }

bool TcpStream::isReadable() const { return isOpen() && !peerEnded_.load(); }

void TcpStream::setReadTimeoutInMillis(std::uint32_t milliseconds) {
  readTimeoutMs_ = milliseconds;
}

void TcpStream::setWriteTimeoutInMillis(std::uint32_t milliseconds) {
  writeTimeoutMs_ = milliseconds;
}

std::uint32_t TcpStream::getReadTimeoutInMillis() const { return readTimeoutMs_; }

std::uint32_t TcpStream::getWriteTimeoutInMillis() const { return writeTimeoutMs_; }

// ---- time limits -------------------------------------------------------------------------------

void TcpStream::armDeadline(Direction direction) {
  const std::uint32_t limit = direction == kRead ? readTimeoutMs_.load() : writeTimeoutMs_.load();
  if (limit == 0) {
    deadlines_[direction] = Clock::time_point::max();
    return;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(limit);
  deadlines_[direction] = deadline;
  // The timer only ever needs to be earlier than every deadline; a later deadline is picked up
  // when the timer fires, so most operations leave the timer alone.
  if (deadline < timerExpiry_) startTimer(deadline);
}

boost::system::error_code TcpStream::disarmDeadline(Direction direction,
                                                    boost::system::error_code error) {
  deadlines_[direction] = Clock::time_point::max();
  if (!closed_) return error;
  // Once the stream is closed, an operation ends with the reason, whatever the descriptor gave:
  // one that the reactor finished just before the close (a readiness wait, bytes read or
  // written) would otherwise report success, and its caller would go on with a closed socket.
  return timedOut_[direction] ? boost::asio::error::timed_out
                              : boost::asio::error::operation_aborted;
}

boost::system::error_code TcpStream::readEndReason() const noexcept {
  return timedOut_[kRead] ? boost::asio::error::timed_out : boost::asio::error::operation_aborted;
}

void TcpStream::startTimer(Clock::time_point expiry) {
  timerExpiry_ = expiry;
  const std::uint64_t generation = ++timerGeneration_;
  timer_.expires_at(expiry);
  timer_.async_wait(ContinuationQueue::bind(
      timer_.get_executor(),
      [weak = weak_from_this(), generation](const boost::system::error_code& error) {
        if (auto self = weak.lock()) self->onTimer(generation, error);
      }));
}

void TcpStream::onTimer(std::uint64_t generation, const boost::system::error_code& error) {
  if (generation != timerGeneration_) return;  // replaced by an earlier deadline
  timerExpiry_ = Clock::time_point::max();
  if (error || closed_) return;
  const auto now = Clock::now();
  bool expired = false;
  for (int direction : {kRead, kWrite}) {
    if (deadlines_[direction] <= now) {
      timedOut_[direction] = true;
      expired = true;
    }
  }
  if (expired) {
    doClose();
    return;
  }
  const auto next = std::min(deadlines_[kRead], deadlines_[kWrite]);
  if (next != Clock::time_point::max()) startTimer(next);
}

// ---- reading -----------------------------------------------------------------------------------

void TcpStream::read(std::size_t maxBytes, std::shared_ptr<IAsyncReadHandler> handler) {
  if (!handler) throw quarn::exception::IllegalArgumentException("read handler cannot be null");
  // Started here only when nothing else would start it soon: queued, it starts right after the
  // caller returns and may then complete at once.
  if (mayRunInline()) {
    startRead(maxBytes, std::move(handler), false);
    return;
  }
  ContinuationQueue::defer(strand_, [self = shared_from_this(), maxBytes,
                                     handler = std::move(handler)]() mutable {
    self->startRead(maxBytes, std::move(handler), true);
  });
}

void TcpStream::startRead(std::size_t maxBytes, std::shared_ptr<IAsyncReadHandler> handler,
                          bool mayCompleteNow) {
  boost::system::error_code refusal;
  if (closed_) {
    refusal =
        timedOut_[kRead] ? boost::asio::error::timed_out : boost::asio::error::operation_aborted;
  } else if (reading_) {
    refusal = makeErrorCode(NetError::kOperationInProgress);
  }
  if (refusal) {
    boost::asio::post(strand_, [handler = std::move(handler), refusal] {
      callHandler("a read handler", [&] { handler->readCompleted(refusal); });
    });
    return;
  }
  reading_ = true;
  readMax_ = std::max<std::size_t>(1, maxBytes);
  if (aheadEnd_ > aheadStart_) {
    deliverAhead(std::move(handler), mayCompleteNow);
    return;
  }
  armDeadline(kRead);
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
  // Reads of a small block take up to kReadAheadBytes, and the next reads are served from
  // them: one system call for several blocks.
  const std::size_t size = std::max(readMax_, kReadAheadBytes);
  if (!ahead_ || aheadCapacity_ < size) {
    ahead_.reset(new unsigned char[size]);
    aheadCapacity_ = size;
  }
  boost::system::error_code error;
  const std::size_t bytes = socket_.read_some(boost::asio::buffer(ahead_.get(), size), error);
  if (error == boost::asio::error::would_block || error == boost::asio::error::try_again) {
    releaseAhead();
    return false;
  }
  if (error) {
    releaseAhead();
    handler->getBuffer().clear();
    bulkReading_ = false;
    finishRead(handler, error);
    return true;
  }
  aheadStart_ = 0;
  aheadEnd_ = bytes;
  bulkReading_ = bytes >= readMax_;
  disarmDeadline(kRead, {});
  deliverAhead(handler, true);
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
    callHandler("a read handler", [&] { handler->readCompleted({}); });
    return;
  }
  ContinuationQueue::defer(strand_, [self = shared_from_this(), handler = std::move(handler)] {
    self->reading_ = false;
    callHandler("a read handler", [&] { handler->readCompleted({}); });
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
  socket_.async_read_some(
      boost::asio::buffer(buffer.data(), readMax_),
      ContinuationQueue::bind(socket_.get_executor(),
                              [self = shared_from_this(), handler = std::move(handler)](
                                  const boost::system::error_code& error, std::size_t bytes) {
                                handler->getBuffer().resize(error ? 0 : bytes);
                                self->bulkReading_ = !error && bytes == self->readMax_;
                                self->finishRead(handler, error);
                              }));
}

void TcpStream::waitAndRead(std::shared_ptr<IAsyncReadHandler> handler) {
  socket_.async_wait(
      boost::asio::socket_base::wait_read,
      ContinuationQueue::bind(
          socket_.get_executor(), [self = shared_from_this(), handler = std::move(handler)](
                                      const boost::system::error_code& error) mutable {
            auto& buffer = handler->getBuffer();
            if (error || self->closed_) {
              buffer.clear();
              self->finishRead(handler, error ? error : boost::asio::error::operation_aborted);
              return;
            }
            buffer.resize(self->readMax_);
            boost::system::error_code readError;
            const std::size_t bytes = self->socket_.read_some(
                boost::asio::buffer(buffer.data(), self->readMax_), readError);
            if (readError == boost::asio::error::would_block ||
                readError == boost::asio::error::try_again) {
              buffer.clear();
              self->waitAndRead(std::move(handler));
              return;
            }
            buffer.resize(readError ? 0 : bytes);
            self->bulkReading_ = !readError && bytes == self->readMax_;
            self->finishRead(handler, readError);
          }));
}

void TcpStream::finishRead(const std::shared_ptr<IAsyncReadHandler>& handler,
                           boost::system::error_code error) {
  error = disarmDeadline(kRead, error);
  if (error) handler->getBuffer().clear();
  if (error == boost::asio::error::eof) peerEnded_ = true;
  reading_ = false;
  callHandler("a read handler", [&] { handler->readCompleted(error); });
}

// ---- writing -----------------------------------------------------------------------------------

void TcpStream::write(std::shared_ptr<IAsyncWriteHandler> handler) {
  if (!handler) throw quarn::exception::IllegalArgumentException("write handler cannot be null");
  WriteItem item;
  item.handler = std::move(handler);
  if (mayRunInline()) {
    enqueueWrite(std::move(item), false);
    return;
  }
  ContinuationQueue::defer(strand_, [self = shared_from_this(), item = std::move(item)]() mutable {
    self->enqueueWrite(std::move(item), true);
  });
}

void TcpStream::writeBuffers(std::vector<boost::asio::const_buffer> buffers,
                             std::function<void(const boost::system::error_code&)> done) {
  WriteItem item;
  item.buffers = std::move(buffers);
  item.done = std::move(done);
  enqueueWrite(std::move(item), false);
}

void TcpStream::enqueueWrite(WriteItem item, bool mayCompleteNow) {
  if (closed_) {
    const boost::system::error_code error =
        timedOut_[kWrite] ? boost::asio::error::timed_out : boost::asio::error::operation_aborted;
    boost::asio::post(strand_, [item = std::move(item), error]() mutable { item.complete(error); });
    return;
  }
  writeQueue_.push_back(std::move(item));
  if (!writing_) pumpWrites(mayCompleteNow);
}

void TcpStream::pumpWrites(bool mayCompleteNow) {
  writing_ = true;
  gather_.clear();
  std::vector<WriteItem> items = std::move(spareWriteItems_);
  items.clear();
  while (!writeQueue_.empty() && items.size() < kMaxGatheredWrites) {
    WriteItem& item = writeQueue_.front();
    if (item.handler) {
      const auto& bytes = item.handler->getBuffer();
      if (!bytes.empty()) gather_.emplace_back(bytes.data(), bytes.size());
    } else {
      gather_.insert(gather_.end(), item.buffers.begin(), item.buffers.end());
    }
    items.push_back(std::move(item));
    writeQueue_.pop_front();
  }
  armDeadline(kWrite);
  if (mayCompleteNow) {
    // Not inside write(): send what the socket takes now and complete at once when it takes
    // everything, which saves a pass through the reactor per block.
    boost::system::error_code error;
    std::size_t sent = socket_.send(gather_, 0, error);
    if (!error) {
      std::size_t total = 0;
      for (const auto& buffer : gather_) total += buffer.size();
      if (sent == total) {
        onWritten(items, error);
        return;
      }
      // Only the rest goes through the reactor.
      std::size_t skip = 0;
      while (sent >= gather_[skip].size()) sent -= gather_[skip++].size();
      gather_.erase(gather_.begin(), gather_.begin() + static_cast<std::ptrdiff_t>(skip));
      gather_.front() += sent;
    } else if (error != boost::asio::error::would_block &&
               error != boost::asio::error::try_again) {
      onWritten(items, error);
      return;
    }
  }
  boost::asio::async_write(
      socket_, std::span<const boost::asio::const_buffer>(gather_),
      ContinuationQueue::bind(socket_.get_executor(),
                              [self = shared_from_this(), items = std::move(items)](
                                  const boost::system::error_code& error, std::size_t) mutable {
                                self->onWritten(items, error);
                              }));
}

void TcpStream::onWritten(std::vector<WriteItem>& items,
                          const boost::system::error_code& writeError) {
  const boost::system::error_code error = disarmDeadline(kWrite, writeError);
  // writing_ stays set while the handlers run, so that writes they start only queue up.
  for (auto& item : items) item.complete(error);
  items.clear();
  spareWriteItems_ = std::move(items);
  writing_ = false;
  if (writeQueue_.empty()) return;
  if (closed_) {
    const boost::system::error_code aborted = boost::asio::error::operation_aborted;
    while (!writeQueue_.empty()) {
      writeQueue_.front().complete(aborted);
      writeQueue_.pop_front();
    }
    return;
  }
  pumpWrites(true);
}

// ---- closing -----------------------------------------------------------------------------------

void TcpStream::close() {
  open_ = false;
  onStrand([self = shared_from_this()] { self->doClose(); });
}

void TcpStream::doClose() {
  open_ = false;
  if (closed_) return;
  closed_ = true;
  releaseAhead();
  boost::system::error_code ignored;
  socket_.close(ignored);
  timer_.cancel();
  timerExpiry_ = Clock::time_point::max();
  // Queued writes that never started; the pending read and the write in flight end through Asio.
  if (!writing_ && !writeQueue_.empty()) {
    auto pending = std::make_shared<std::deque<WriteItem>>(std::move(writeQueue_));
    writeQueue_.clear();
    boost::asio::post(strand_, [pending, timedOut = timedOut_[kWrite]] {
      const boost::system::error_code error =
          timedOut ? boost::asio::error::timed_out : boost::asio::error::operation_aborted;
      for (auto& item : *pending) item.complete(error);
    });
  }
}

void TcpStream::abandon() noexcept {
  // No worker runs any more. Writes queued behind the one in flight would never be completed:
  // their handlers (which may hold this stream) are dropped here; everything else pending ends
  // with the operations that the Asio context drops.
  std::deque<WriteItem> queued = std::move(writeQueue_);
  writeQueue_.clear();
  spareWriteItems_.clear();
  doClose();
}

}  // namespace quarn::io
