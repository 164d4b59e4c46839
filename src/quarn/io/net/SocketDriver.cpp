#include "quarn/io/net/SocketDriver.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <span>

#include "quarn/io/net/NoThrowHandlerCall.h"

namespace quarn::io {
namespace {

// Queued writes sent with one gather call at most.
constexpr std::size_t kMaxGatheredWrites = 32;

}  // namespace

struct SocketDriver::WriteItem {
  // Either a program write (its buffer is written) ...
  std::shared_ptr<IAsyncWriteHandler> handler;
  // ... or a layer-internal gather write.
  std::vector<boost::asio::const_buffer> buffers;
  std::unique_ptr<WriteDone> done;

  void complete(const ErrorCode& error) {
    if (handler) {
      callHandlerLoggingExceptions("a write handler", [&] { handler->writeCompleted(error); });
    } else if (done) {
      callHandlerLoggingExceptions("a write callback", [&] { (*done)(error); });
    }
  }
};

std::shared_ptr<SocketDriver> SocketDriver::create(AsioIOContext& /*context*/, Socket socket) {
  return std::make_shared<SocketDriver>(Private{}, std::move(socket));
}

SocketDriver::SocketDriver(Private, Socket socket)
    : strand_(socket.get_executor()), socket_(std::move(socket)), timer_(strand_) {
  // Reads and sends that do not wait must never block a worker thread.
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
  if (!socket_.is_open()) {
    open_ = false;
    closed_ = true;
    descriptorClosed_ = true;
  }
}

SocketDriver::~SocketDriver() {
  // Closed before the holds go, so that what they count is really free when they do.
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void SocketDriver::holdUntilClosed(std::shared_ptr<void> hold) {
  {
    const std::lock_guard lock(holdMutex_);
    if (!descriptorClosed_) {
      holds_.push_back(std::move(hold));
      return;
    }
  }
  hold.reset();
}

// ---- time limits -------------------------------------------------------------------------------

void SocketDriver::armDeadline(Direction direction) {
  const std::uint32_t limit = limitsMs_[direction].load(std::memory_order_relaxed);
  auto deadline = Clock::time_point::max();
  if (limit != 0) deadline = Clock::now() + std::chrono::milliseconds(limit);
  deadline = std::min(deadline, direction == kRead ? readDeadline_ : writeDeadline_);
  deadlines_[direction] = deadline;
  if (deadline == Clock::time_point::max()) return;
  // The timer only ever needs to be earlier than every deadline; a later deadline is picked up
  // when the timer fires, so most operations leave the timer alone.
  if (deadline < timerExpiry_) startTimer(deadline);
}

SocketDriver::ErrorCode SocketDriver::disarmDeadline(Direction direction, ErrorCode error) {
  deadlines_[direction] = Clock::time_point::max();
  if (!closed_ && !(closing_ && direction == kRead)) return error;
  // Once closed, an operation ends with the reason, whatever the descriptor gave: one that the
  // reactor finished just before the close (a readiness wait, bytes read or written) would
  // otherwise report success, and its caller would go on with a closed socket. A closing socket
  // still sends, but its reads are over.
  return endReason(direction);
}

void SocketDriver::startTimer(Clock::time_point expiry) {
  timerExpiry_ = expiry;
  const std::uint64_t generation = ++timerGeneration_;
  timer_.expires_at(expiry);
  timer_.async_wait(ContinuationQueue::bind(
      strand_, [weak = weak_from_this(), generation](const ErrorCode& error) {
        if (auto self = weak.lock()) self->onTimer(generation, error);
      }));
}

void SocketDriver::onTimer(std::uint64_t generation, const ErrorCode& error) {
  if (generation != timerGeneration_) return;  // replaced by an earlier deadline
  timerExpiry_ = Clock::time_point::max();
  if (error || closed_) return;
  const auto now = Clock::now();
  bool expired = false;
  for (const Direction direction : {kRead, kWrite}) {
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

SocketDriver::ErrorCode SocketDriver::keepEarly(const ErrorCode& error,
                                                std::size_t bytes) noexcept {
  if (!error) {
    earlyStart_ = 0;
    earlyEnd_ = static_cast<std::uint8_t>(bytes);
    return {};
  }
  if (error == boost::asio::error::operation_aborted) return error;
  // The socket's end or failure is what the next read reports; the wait itself succeeded.
  earlyError_ = error;
  return {};
}

std::size_t SocketDriver::tryRead(void* data, std::size_t size, ErrorCode& error) {
  error.clear();
  if (closed_ || closing_) {
    error = endReason(kRead);
    return 0;
  }
  std::size_t taken = 0;
  if (earlyStart_ < earlyEnd_) {
    const bool full = earlyEnd_ == kEarlyBytes;
    taken = std::min<std::size_t>(size, earlyEnd_ - earlyStart_);
    std::memcpy(data, early_ + earlyStart_, taken);
    earlyStart_ = static_cast<std::uint8_t>(earlyStart_ + taken);
    if (earlyStart_ < earlyEnd_) return taken;
    earlyStart_ = earlyEnd_ = 0;
    // A short receive emptied the socket; after a full one, more is likely waiting.
    if (!full || taken == size) return taken;
  } else if (earlyError_) {
    error = earlyError_;
    earlyError_.clear();
    return 0;
  }
  ErrorCode readError;
  const std::size_t bytes = socket_.read_some(
      boost::asio::buffer(static_cast<unsigned char*>(data) + taken, size - taken), readError);
  if (taken == 0) {
    error = readError;
    return readError ? 0 : bytes;
  }
  // The bytes taken are delivered first; an end or failure shows on the next read.
  if (readError && !wouldBlock(readError)) earlyError_ = readError;
  return taken + (readError ? 0 : bytes);
}

// ---- writing -----------------------------------------------------------------------------------

std::size_t SocketDriver::trySend(const void* data, std::size_t size, ErrorCode& error) {
  if (closed_ || closing_) {
    error = endReason(kWrite);
    return 0;
  }
  if (writing_ || !writeQueue_.empty()) {
    error = boost::asio::error::would_block;
    return 0;
  }
  const std::size_t sent = socket_.send(boost::asio::buffer(data, size), 0, error);
  if (error) return 0;
  if (sent != 0) sentBytes_ = true;
  return sent;
}

void SocketDriver::write(std::shared_ptr<IAsyncWriteHandler> handler, bool mayCompleteNow) {
  WriteItem item;
  item.handler = std::move(handler);
  enqueueWrite(std::move(item), mayCompleteNow);
}

void SocketDriver::enqueueGatherWrite(std::vector<boost::asio::const_buffer> buffers,
                                      std::unique_ptr<WriteDone> done) {
  WriteItem item;
  item.buffers = std::move(buffers);
  item.done = std::move(done);
  enqueueWrite(std::move(item), false);
}

void SocketDriver::shutdownSend() {
  if (closed_ || closing_) return;
  const auto shutdown = [this] {
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::socket_base::shutdown_send, ignored);
  };
  if (!writing_ && writeQueue_.empty()) {
    shutdown();
    return;
  }
  // Behind the queued writes: an empty write completes once they are on the socket (its
  // completion runs while the write is still marked in flight, so it shuts down directly).
  gatherWrite({}, [self = shared_from_this(), shutdown](const ErrorCode& error) {
    if (!error) shutdown();
  });
}

void SocketDriver::enqueueWrite(WriteItem item, bool mayCompleteNow) {
  if (closed_ || closing_) {
    boost::asio::post(strand_, ContinuationQueue::bind(strand_, [item = std::move(item),
                                                              error = endReason(kWrite)]() mutable {
                        item.complete(error);
                      }));
    return;
  }
  writeQueue_.push_back(std::move(item));
  if (!writing_) pumpWrites(mayCompleteNow);
}

void SocketDriver::pumpWrites(bool mayCompleteNow) {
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
    // Not inside the program's write(): send what the socket takes now and complete at once
    // when it takes everything, which saves a pass through the reactor per block.
    boost::system::error_code error;
    std::size_t sent = socket_.send(gather_, 0, error);
    if (!error && sent != 0) sentBytes_ = true;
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
    } else if (!wouldBlock(error)) {
      onWritten(items, error);
      return;
    }
  }
  // The queued writes wait in writeQueue_ behind this one: its handler carries the hold that lets
  // go of them should it never run.
  boost::asio::async_write(
      socket_, std::span<const boost::asio::const_buffer>(gather_),
      ContinuationQueue::bind(
          strand_, [hold = OperationHold<SocketDriver>(shared_from_this()),
                    items = std::move(items)](const ErrorCode& error, std::size_t sent) mutable {
            const auto self = hold.take();
            if (sent != 0) self->sentBytes_ = true;
            self->onWritten(items, error);
          }));
}

void SocketDriver::onWritten(std::vector<WriteItem>& items, const ErrorCode& writeError) {
  const ErrorCode error = disarmDeadline(kWrite, writeError);
  // writing_ stays set while the handlers run, so that writes they start only queue up.
  for (auto& item : items) item.complete(error);
  items.clear();
  spareWriteItems_ = std::move(items);
  writing_ = false;
  if (writeQueue_.empty()) {
    if (closing_) finishClosing();
    return;
  }
  if (closed_) {
    const ErrorCode reason = endReason(kWrite);
    while (!writeQueue_.empty()) {
      writeQueue_.front().complete(reason);
      writeQueue_.pop_front();
    }
    return;
  }
  pumpWrites(true);
}

// ---- closing -----------------------------------------------------------------------------------

void SocketDriver::close() {
  open_ = false;
  if (mayRunInline()) {
    doClose();
    return;
  }
  // Deferred rather than posted: from a worker thread the close runs on the same thread once
  // the current handler returns, behind the operations this thread queued before.
  ContinuationQueue::defer(strand_, [self = shared_from_this()] { self->doClose(); });
}

void SocketDriver::closeAfterWrites() {
  open_ = false;
  if (mayRunInline()) {
    doCloseAfterWrites();
    return;
  }
  ContinuationQueue::defer(strand_, [self = shared_from_this()] { self->doCloseAfterWrites(); });
}

void SocketDriver::limitWrites(Clock::time_point deadline) {
  writeDeadline_ = std::min(writeDeadline_, deadline);
  // The write under way keeps the deadline it started with unless this one is earlier.
  if (!writing_ || deadlines_[kWrite] <= writeDeadline_) return;
  deadlines_[kWrite] = writeDeadline_;
  if (writeDeadline_ < timerExpiry_) startTimer(writeDeadline_);
}

void SocketDriver::doCloseAfterWrites() {
  open_ = false;
  if (closed_ || closing_) return;
  closing_ = true;
  // The read or readiness wait under way ends now (its completion reports the close); the write
  // in flight goes on.
  readCancel_.emit(boost::asio::cancellation_type::total);
  limitWrites(Clock::now() + kCloseLinger);
  if (!writing_ && writeQueue_.empty()) finishClosing();
}

void SocketDriver::finishClosing() {
  if (closed_ || draining_) return;
  draining_ = true;
  // Closing now, with bytes of the peer still unread, would make the kernel answer with a reset
  // that destroys what is still on its way to the peer; so end our side and read the peer's
  // bytes away until it ends too, for a bounded time. A socket that never sent a byte has
  // nothing a reset could destroy: it closes at once, and the peer's later bytes are refused
  // rather than read away unseen.
  boost::system::error_code ignored;
  socket_.shutdown(boost::asio::socket_base::shutdown_send, ignored);
  earlyStart_ = earlyEnd_ = 0;
  if (earlyError_ || !sentBytes_) {
    doClose();
    return;
  }
  deadlines_[kRead] = Clock::now() + kDrainLinger;
  if (deadlines_[kRead] < timerExpiry_) startTimer(deadlines_[kRead]);
  drain();
}

void SocketDriver::drain() {
  socket_.async_wait(
      Socket::wait_read,
      ContinuationQueue::bind(strand_, [self = shared_from_this()](const ErrorCode& error) {
        if (self->closed_) return;
        if (error) {
          self->doClose();
          return;
        }
        // Bounded, so that a peer that keeps sending cannot hold the thread past the deadline.
        constexpr int kReadsPerWake = 16;
        unsigned char scrap[4096];
        for (int i = 0; i < kReadsPerWake; ++i) {
          ErrorCode readError;
          self->socket_.read_some(boost::asio::buffer(scrap), readError);
          if (wouldBlock(readError)) break;
          if (readError) {  // the peer's end (or a failure): nothing more to wait for
            self->doClose();
            return;
          }
        }
        self->drain();
      }));
}

void SocketDriver::doClose() {
  open_ = false;
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ignored;
  if (writing_ || !writeQueue_.empty()) {
    // Bytes a write still had to send are dropped: a reset tells the peer so, where a plain end
    // after part of the data would pass for all of it.
    socket_.set_option(boost::asio::socket_base::linger(true, 0), ignored);
  }
  socket_.close(ignored);
  std::vector<std::shared_ptr<void>> holds;
  {
    const std::lock_guard lock(holdMutex_);
    descriptorClosed_ = true;
    holds.swap(holds_);
  }
  holds.clear();
  timer_.cancel();
  timerExpiry_ = Clock::time_point::max();
  // Queued writes that never started; the pending read and the write in flight end through Asio.
  if (!writing_ && !writeQueue_.empty()) {
    auto pending = std::make_shared<std::list<WriteItem>>(std::move(writeQueue_));
    writeQueue_.clear();
    boost::asio::post(strand_,
                      ContinuationQueue::bind(strand_, [pending, error = endReason(kWrite)] {
                        for (auto& item : *pending) item.complete(error);
                      }));
  }
}

void SocketDriver::releaseHandlers() noexcept {
  // Taken out first: the handlers may hold streams whose destruction closes this driver.
  std::list<WriteItem> queued = std::move(writeQueue_);
  writeQueue_.clear();
  open_ = false;
  closed_ = true;
}

}  // namespace quarn::io
