#include "quarn/secureio/tls/AsyncTLSStream.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/ContinuationQueue.h"
#include "quarn/io/net/IDirectReadHandler.h"
#include "quarn/io/net/NetError.h"
#include "quarn/io/net/NoThrowHandlerCall.h"
#include "quarn/logging/Logger.h"
#include "quarn/secureio/tls/TLSError.h"

namespace quarn::secureio {
namespace {

// Growth step of a read buffer: about one record.
constexpr std::size_t kRecordSlack = TLSEngine::kRecordSize + 2048;
// The smallest read buffer: room for a few small records.
constexpr std::size_t kMinimumReadBytes = 1024;
// Writes complete as soon as they are encrypted while no more ciphertext than this waits for
// the socket; beyond it they complete when sent, which holds back a writer faster than the peer.
constexpr std::size_t kEarlyCompletionBytes = 256 * 1024;
// A send below this size marks an interactive or idle stream, which gives its buffers back.
constexpr std::size_t kSmallSendBytes = 16 * 1024;

const boost::system::error_code kAborted = boost::asio::error::operation_aborted;

}  // namespace

std::shared_ptr<AsyncTLSStream> AsyncTLSStream::create(
    std::shared_ptr<io::TcpStream> tcp, std::shared_ptr<const TLSContext> context,
    std::shared_ptr<const AllowedPublicKeySet> allowedKeys, const std::string& hostName) {
  if (!tcp) throw exception::IllegalArgumentException("TLS stream needs a connection");
  return std::make_shared<AsyncTLSStream>(Private{}, std::move(tcp), std::move(context),
                                          std::move(allowedKeys), hostName);
}

AsyncTLSStream::AsyncTLSStream(Private, std::shared_ptr<io::TcpStream> tcp,
                               std::shared_ptr<const TLSContext> context,
                               std::shared_ptr<const AllowedPublicKeySet> allowedKeys,
                               const std::string& hostName)
    : tcp_(std::move(tcp)), engine_(std::move(context), std::move(allowedKeys), hostName) {
  engine_.setOutput(&pending_);
}

AsyncTLSStream::~AsyncTLSStream() {
  if (!transportClosed_) tcp_->close();
}

// ---- any thread --------------------------------------------------------------------------------

void AsyncTLSStream::handshake(std::shared_ptr<IAsyncHandshakeHandler> handler) {
  if (!handler) throw exception::IllegalArgumentException("handshake handler cannot be null");
  if (handshakeStarted_.exchange(true)) {
    throw exception::IllegalStateException("TLS handshake already started");
  }
  io::ContinuationQueue::defer(
      tcp_->getStrand(),
      [self = shared_from_this(), handler = std::move(handler)] { self->startHandshake(handler); });
}

void AsyncTLSStream::read(std::size_t maxBytes, std::shared_ptr<io::IAsyncReadHandler> handler) {
  if (!handler) throw exception::IllegalArgumentException("read handler cannot be null");
  auto start = [self = shared_from_this(), maxBytes, handler = std::move(handler)]() mutable {
    self->startRead(maxBytes, std::move(handler));
  };
  if (io::ContinuationQueue::isActive()) {
    // Started once the current event's other work is done: what the last read gave (a record
    // for a target, say) is sent on before this stream waits on its socket again.
    io::ContinuationQueue::deferToEventEnd(tcp_->getStrand(), std::move(start));
    return;
  }
  io::ContinuationQueue::defer(tcp_->getStrand(), std::move(start));
}

void AsyncTLSStream::write(std::shared_ptr<io::IAsyncWriteHandler> handler) {
  if (!handler) throw exception::IllegalArgumentException("write handler cannot be null");
  io::ContinuationQueue::defer(tcp_->getStrand(),
                               [self = shared_from_this(), handler = std::move(handler)]() mutable {
                                 self->startWrite(std::move(handler));
                               });
}

void AsyncTLSStream::close() {
  open_ = false;
  io::ContinuationQueue::defer(tcp_->getStrand(),
                               [self = shared_from_this()] { self->beginClose(); });
}

bool AsyncTLSStream::isOpen() const { return open_.load(std::memory_order_acquire); }

bool AsyncTLSStream::isReadable() const {
  return isOpen() && (!peerEnded_.load() || bufferedInput_.load());
}

bool AsyncTLSStream::isHandshakeComplete() const { return handshakeComplete_.load(); }

std::optional<std::shared_ptr<core::ICertificate>> AsyncTLSStream::getPeerCertificate() const {
  std::lock_guard lock(infoMutex_);
  if (!peerCertificate_) return std::nullopt;
  return peerCertificate_;
}

std::string AsyncTLSStream::getProtocolVersion() const {
  std::lock_guard lock(infoMutex_);
  return std::string(protocolVersion_);
}

std::string AsyncTLSStream::getCipherName() const {
  std::lock_guard lock(infoMutex_);
  return std::string(cipherName_);
}

io::IIOContext& AsyncTLSStream::getIOContext() const { return tcp_->getIOContext(); }

// ---- handshake (strand) ------------------------------------------------------------------------

void AsyncTLSStream::startHandshake(std::shared_ptr<IAsyncHandshakeHandler> handler) {
  handshakeHandler_ = std::move(handler);
  if (state_ != State::kNew) {
    finishHandshake(failure_ ? failure_ : kAborted);
    return;
  }
  if (!tcp_->isOpen()) {
    fail(makeErrorCode(TLSError::kConnectionClosed), false);
    return;
  }
  state_ = State::kHandshaking;
  startHandshakeDeadline();
  continueHandshake();
}

void AsyncTLSStream::startHandshakeDeadline() {
  const std::uint32_t limit = tcp_->getReadTimeoutInMillis();
  if (limit == 0) return;
  // The connection ends the handshake's socket waits at this deadline, however often bytes
  // arrive; a wait it cuts off fails the handshake with timed_out.
  tcp_->limitReadsUntil(Clock::now() + std::chrono::milliseconds(limit));
}

void AsyncTLSStream::continueHandshake() {
  switch (engine_.handshake()) {
    case TLSEngine::Result::kDone:
      state_ = State::kOpen;
      handshakeComplete_ = true;
      flushOutput();
      finishHandshake({});
      // The handshake's flights leave a buffer as large as the server's certificate chain.
      releaseIdleBuffers();
      return;
    case TLSEngine::Result::kWantInput:
    case TLSEngine::Result::kWantOutput:
      flushOutput();
      readSocket();
      return;
    case TLSEngine::Result::kClosed:
      fail(boost::asio::error::eof, true);
      return;
    case TLSEngine::Result::kFailed:
      fail(engine_.error(), true);
      return;
  }
}

void AsyncTLSStream::finishHandshake(const boost::system::error_code& error) {
  tcp_->limitReadsUntil(Clock::time_point::max());
  publishInfo();
  if (auto handler = std::move(handshakeHandler_)) {
    io::callHandlerLoggingExceptions("a handshake handler",
                                     [&] { handler->handshakeCompleted(error); });
  }
}

void AsyncTLSStream::publishInfo() {
  std::shared_ptr<core::ICertificate> certificate;
  try {
    certificate = engine_.peerCertificate();
  } catch (const std::exception& e) {
    logging::Logger::logFormattedMessage(logging::Logger::kWarning,
                                         "TLS peer certificate not readable: %s", e.what());
  }
  std::lock_guard lock(infoMutex_);
  peerCertificate_ = std::move(certificate);
  protocolVersion_ = engine_.protocolVersion();
  cipherName_ = engine_.cipherName();
}

// ---- reading (strand) --------------------------------------------------------------------------

void AsyncTLSStream::startRead(std::size_t maxBytes,
                               std::shared_ptr<io::IAsyncReadHandler> handler) {
  boost::system::error_code refusal;
  if (readHandler_) {
    refusal = io::makeErrorCode(io::NetError::kOperationInProgress);
  } else if (state_ == State::kNew || state_ == State::kHandshaking) {
    refusal = makeErrorCode(TLSError::kHandshakeNotDone);
  } else if (state_ != State::kOpen) {
    refusal = failure_ ? failure_ : kAborted;
  }
  if (refusal) {
    io::callHandlerLoggingExceptions("a read handler", [&] { handler->readCompleted(refusal); });
    return;
  }
  readHandler_ = std::move(handler);
  // The platform's own readers (the multiplexed session) offer a buffer that grows unzeroed.
  if (auto* direct = dynamic_cast<io::IDirectReadHandler*>(readHandler_.get())) {
    directBuffer_ = &direct->getDirectBuffer();
  }
  readMax_ = std::max<std::size_t>(maxBytes, 1);
  pumpRead();
}

void AsyncTLSStream::pumpRead() {
  if (!readHandler_) return;
  if (!engine_.hasBufferedInput() && !socketEnded_ && !peerEnded_) {
    // Nothing to decrypt: the engine could only ask for input, and sizing the caller's buffer
    // for it would make every idle reader hold that buffer while it waits.
    flushOutput();
    readSocket();
    return;
  }
  std::size_t total = 0;
  const TLSEngine::Result result =
      directBuffer_ != nullptr ? decrypt(*directBuffer_, total)
                               : decrypt(readHandler_->getBuffer(), total);
  bufferedInput_ = engine_.hasBufferedInput();
  if (total > 0) {
    // Reading may have produced records of its own (a key update answer).
    flushOutput();
    completeRead({});
    return;
  }
  switch (result) {
    case TLSEngine::Result::kDone:
    case TLSEngine::Result::kWantInput:
    case TLSEngine::Result::kWantOutput:
      flushOutput();
      readSocket();
      return;
    case TLSEngine::Result::kClosed:
      peerEnded_ = true;
      completeRead(boost::asio::error::eof);
      return;
    case TLSEngine::Result::kFailed:
      fail(engine_.error(), true);
      return;
  }
}

template <typename Buffer>
TLSEngine::Result AsyncTLSStream::decrypt(Buffer& buffer, std::size_t& total) {
  // The buffer grows only as far as the plaintext can go: to at most what the buffered
  // ciphertext can yield (a small record leaves a small buffer on an idle stream), so that it is
  // sized once. A SecureBytes zeroes each byte it grows by, which reading then overwrites.
  std::size_t size = std::min(readMax_, std::max(engine_.plaintextBound(), kMinimumReadBytes));
  total = 0;
  TLSEngine::Result result = TLSEngine::Result::kDone;
  while (true) {
    buffer.resize(size);
    std::size_t bytes = 0;
    result = engine_.read(buffer.data() + total, size - total, bytes);
    total += bytes;
    if (result != TLSEngine::Result::kDone || total < size || size == readMax_) break;
    size = std::min(readMax_, size + std::max(size, kRecordSlack));
  }
  buffer.resize(total);
  return result;
}

std::size_t AsyncTLSStream::readCapacity() {
  return directBuffer_ != nullptr ? directBuffer_->capacity()
                                  : readHandler_->getBuffer().capacity();
}

void AsyncTLSStream::completeRead(const boost::system::error_code& error) {
  auto handler = std::move(readHandler_);
  directBuffer_ = nullptr;
  io::callHandlerLoggingExceptions("a read handler", [&] { handler->readCompleted(error); });
  releaseIdleBuffers();
}

void AsyncTLSStream::readSocket() {
  if (socketReading_ || transportClosed_ || socketEnded_) return;
  socketReading_ = true;
  if (input_) {
    // Data has been flowing (the last read filled the buffer or took a whole record): try at
    // once, which saves a trip through the reactor, into the full buffer. After a short read
    // (an interactive stream) the socket is most likely empty, and the attempt would only cost
    // a system call.
    if (lastSocketReadBytes_ >= std::min(inputCapacity_, TLSEngine::kRecordSize)) {
      if (inputCapacity_ < kInputBufferBytes) {
        input_.reset(new unsigned char[kInputBufferBytes]);
        inputCapacity_ = kInputBufferBytes;
      }
      boost::system::error_code error;
      const std::size_t bytes = tcp_->tryReadSome(input_.get(), inputCapacity_, error);
      if (!io::SocketDriver::wouldBlock(error)) {
        onSocketRead(error, bytes);
        return;
      }
    }
    // Nothing waiting: the stream is idle, so it holds no buffer while it waits.
    releaseInput();
  }
  releaseWhileWaiting();
  // Wait for readiness (under the connection's read time limit), then read.
  waitingForSocket_ = true;
  tcp_->waitReadable(
      [hold = Hold(shared_from_this())](const boost::system::error_code& error) mutable {
        const auto self = hold.take();
        self->waitingForSocket_ = false;
        if (error) {
          self->onSocketRead(error, 0);
        } else {
          self->readSocketNow();
        }
      });
}

void AsyncTLSStream::readSocketNow() {
  if (transportClosed_) {
    onSocketRead(kAborted, 0);
    return;
  }
  if (!tcp_->isOpen()) {
    // The connection closed while the readiness wait ended (closing wakes the wait): it knows
    // whether its read time limit expired.
    onSocketRead(tcp_->readEndReason(), 0);
    return;
  }
  if (!input_) {
    input_.reset(new unsigned char[kFirstInputBytes]);
    inputCapacity_ = kFirstInputBytes;
  }
  boost::system::error_code error;
  const std::size_t bytes = tcp_->tryReadSome(input_.get(), inputCapacity_, error);
  if (io::SocketDriver::wouldBlock(error)) {
    socketReading_ = false;
    readSocket();
    return;
  }
  onSocketRead(error, bytes);
}

void AsyncTLSStream::onSocketRead(const boost::system::error_code& error, std::size_t bytes) {
  socketReading_ = false;
  lastSocketReadBytes_ = error ? 0 : bytes;
  if (state_ == State::kClosed || transportClosed_) {
    releaseInput();
    return;
  }
  if (error == boost::asio::error::eof) {
    socketEnded_ = true;
    engine_.provideInput(nullptr, 0);
    engine_.setInputEnded();
  } else if (error) {
    fail(error, false);
    return;
  } else {
    engine_.provideInput(input_.get(), bytes);
  }
  advance();
}

void AsyncTLSStream::advance() {
  if (state_ == State::kHandshaking) {
    continueHandshake();
  } else if (state_ == State::kOpen) {
    pumpRead();
  }
}

// ---- writing (strand) --------------------------------------------------------------------------

void AsyncTLSStream::startWrite(std::shared_ptr<io::IAsyncWriteHandler> handler) {
  boost::system::error_code refusal;
  if (state_ == State::kNew || state_ == State::kHandshaking) {
    refusal = makeErrorCode(TLSError::kHandshakeNotDone);
  } else if (state_ != State::kOpen) {
    refusal = failure_ ? failure_ : kAborted;
  }
  if (refusal) {
    io::callHandlerLoggingExceptions("a write handler", [&] { handler->writeCompleted(refusal); });
    return;
  }
  writeQueue_.push_back(QueuedWrite{std::move(handler), 0});
  pumpWrites();
}

void AsyncTLSStream::pumpWrites() {
  // Batches the socket took at once leave no send in flight to come back here: go on with the
  // next batch until the queue is empty or a send waits for the socket.
  while (true) {
    const std::size_t queued = writeQueue_.size();
    const std::size_t offset = queued > 0 ? writeQueue_.front().offset : 0;
    pumpWriteBatch();
    if (writeQueue_.empty() || sendInFlight_ || transportClosed_ ||
        (state_ != State::kOpen && state_ != State::kClosing)) {
      return;
    }
    // No progress (the engine wants something else first): wait for it like any other write.
    if (writeQueue_.size() == queued && writeQueue_.front().offset == offset) return;
  }
}

void AsyncTLSStream::pumpWriteBatch() {
  while (!writeQueue_.empty() && pending_.size() < TLSEngine::kOutputBatchBytes) {
    QueuedWrite& item = writeQueue_.front();
    const auto& bytes = item.handler->getBuffer();
    if (item.offset < bytes.size()) {
      std::size_t written = 0;
      const TLSEngine::Result result =
          engine_.write(bytes.data() + item.offset, bytes.size() - item.offset, written);
      item.offset += written;
      if (result == TLSEngine::Result::kFailed) {
        fail(engine_.error(), true);
        return;
      }
    }
    if (item.offset < bytes.size()) break;
    auto handler = std::move(item.handler);
    writeQueue_.pop_front();
    if (pending_.size() + sending_.size() <= kEarlyCompletionBytes) {
      // Its records are made and little is waiting for the socket: the writer may go on (its
      // next write is encrypted while these are sent).
      io::callHandlerLoggingExceptions("a write handler", [&] { handler->writeCompleted({}); });
      if (state_ != State::kOpen && state_ != State::kClosing) return;
    } else {
      encryptedWrites_.push_back(std::move(handler));
    }
  }
  flushOutput();
}

void AsyncTLSStream::flushOutput() { flushOutput(true); }

void AsyncTLSStream::flushOutput(bool mayWait) {
  if (sendInFlight_ || transportClosed_) return;
  if (pending_.empty()) {
    // Only empty writes are waiting: nothing to send for them.
    completeWrites(encryptedWrites_, {});
    return;
  }
  if (mayWait && pending_.size() < TLSEngine::kOutputBatchBytes &&
      pending_.size() >= TLSEngine::kRecordSize && state_ == State::kOpen) {
    // Whole records of a bulk stream: more are likely to follow within the same event, so they
    // leave with them in one system call once the event's work is done. Interactive streams (a
    // partial record) send at once.
    if (flushScheduled_) return;
    if (io::ContinuationQueue::isActive()) {
      // The hold is made only once the send is sure to be queued: it acts when it goes uncalled.
      flushScheduled_ = io::ContinuationQueue::deferToEventEnd(
          tcp_->getStrand(), [hold = Hold(shared_from_this())]() mutable {
            const auto self = hold.take();
            self->flushScheduled_ = false;
            self->flushOutput(false);
          });
      return;
    }
  }
  lastSendSmall_ = pending_.size() < kSmallSendBytes;
  // Most sends fit in the socket buffer: sent here, they save a pass through the reactor.
  // Whatever the socket does not take goes through the connection's write queue below.
  boost::system::error_code error;
  const std::size_t sent = tcp_->trySendSome(pending_.data(), pending_.size(), error);
  if (!error && sent == pending_.size()) {
    pending_.clear();
    completeWrites(encryptedWrites_, {});
    return;
  }
  if (!error && sent > 0) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sent));
  }
  sending_.swap(pending_);
  pending_.clear();
  sentWrites_.swap(encryptedWrites_);
  sendInFlight_ = true;
  tcp_->sendQueued(
      {boost::asio::buffer(sending_)},
      [hold = Hold(shared_from_this())](const boost::system::error_code& error) mutable {
        hold.take()->onSent(error);
      });
}

void AsyncTLSStream::onSent(const boost::system::error_code& error) {
  sendInFlight_ = false;
  sending_.clear();
  completeWrites(sentWrites_, error);
  switch (state_) {
    case State::kOpen:
      if (error) {
        fail(error, false);
        return;
      }
      pumpWrites();
      releaseIdleBuffers();
      return;
    case State::kClosing:
      if (error) {
        abortWrites(error);
        state_ = State::kClosed;
        closeTransport();
        return;
      }
      continueClose();
      return;
    case State::kHandshaking:
      if (error) fail(error, false);
      return;
    case State::kNew:
      return;
    case State::kClosed:
      // The records before a failure's alert, or the alert itself, have gone out (or could not).
      if (error) {
        closeTransport();
      } else if (!pending_.empty()) {
        flushOutput();
      } else {
        finishTransport();
      }
      return;
  }
}

void AsyncTLSStream::completeWrites(std::vector<std::shared_ptr<io::IAsyncWriteHandler>>& writes,
                                    const boost::system::error_code& error) {
  // Taken out first: a handler may start writes that join the list again.
  auto done = std::move(writes);
  writes.clear();
  for (auto& handler : done) {
    io::callHandlerLoggingExceptions("a write handler", [&] { handler->writeCompleted(error); });
  }
}

void AsyncTLSStream::abortWrites(const boost::system::error_code& error) {
  std::vector<std::shared_ptr<io::IAsyncWriteHandler>> aborted;
  for (auto& item : writeQueue_) aborted.push_back(std::move(item.handler));
  writeQueue_.clear();
  for (auto& handler : encryptedWrites_) aborted.push_back(std::move(handler));
  encryptedWrites_.clear();
  for (auto& handler : aborted) {
    io::callHandlerLoggingExceptions("a write handler", [&] { handler->writeCompleted(error); });
  }
}

// ---- failure and closing (strand) --------------------------------------------------------------

void AsyncTLSStream::fail(const boost::system::error_code& error, bool sendAlert) {
  if (state_ == State::kClosed) return;
  failure_ = error;
  state_ = State::kClosed;
  open_ = false;
  bufferedInput_ = false;
  if (handshakeHandler_) finishHandshake(error);
  if (readHandler_) completeRead(error);
  abortWrites(error);
  if (sendAlert && !pending_.empty()) {
    flushOutput();
    if (sendInFlight_) return;  // onSent closes the connection
  }
  if (!sendInFlight_ || !sendAlert) closeTransport();
}

void AsyncTLSStream::beginClose() {
  if (state_ == State::kClosing || state_ == State::kClosed) return;
  const State previous = state_;
  state_ = State::kClosing;
  if (handshakeHandler_) finishHandshake(kAborted);
  if (readHandler_) completeRead(kAborted);
  if (previous != State::kOpen) {
    abortWrites(kAborted);
    state_ = State::kClosed;
    closeTransport();
    return;
  }
  // The queued writes and close_notify get a bounded time to leave: the same bound as a TCP
  // stream's last writes, kept by the connection's timer. Past it the connection is reset, and
  // the send under way comes back with timed_out (see onSent).
  tcp_->limitWritesUntil(io::SocketDriver::Clock::now() + io::SocketDriver::kCloseLinger);
  continueClose();
}

void AsyncTLSStream::continueClose() {
  if (state_ != State::kClosing) return;
  if (!writeQueue_.empty()) {
    pumpWrites();  // onSent comes back here
    if (sendInFlight_) return;
  }
  if (!closeNotifyQueued_) {
    closeNotifyQueued_ = true;
    engine_.shutdown();
  }
  flushOutput();
  if (!sendInFlight_ && pending_.empty()) {
    state_ = State::kClosed;
    // Writes the engine could not take (it waits for the peer first) can no longer leave.
    abortWrites(kAborted);
    finishTransport();
  }
}

void AsyncTLSStream::finishTransport() {
  if (transportClosed_) return;
  // Our last records are out of this stream: the connection sends them, ends our side and
  // reads the peer's remaining bytes away before it closes (see TcpStream::close).
  endTransport(true);
}

void AsyncTLSStream::closeTransport() { endTransport(false); }

void AsyncTLSStream::endTransport(bool graceful) {
  open_ = false;
  if (transportClosed_) return;
  transportClosed_ = true;
  if (timer_) timer_->cancel();
  if (graceful) {
    tcp_->close();
  } else {
    tcp_->closeAtOnce();
  }
  // A socket read or send still in flight ends through the connection and frees its buffer.
  if (!socketReading_) releaseInput();
  if (!sendInFlight_) {
    std::vector<unsigned char>().swap(sending_);
  }
  std::vector<unsigned char>().swap(pending_);
}

void AsyncTLSStream::releaseIdleBuffers() {
  if (!sendInFlight_ && pending_.empty() && writeQueue_.empty() && lastSendSmall_) {
    std::vector<unsigned char>().swap(pending_);
    std::vector<unsigned char>().swap(sending_);
  }
}

void AsyncTLSStream::releaseWhileWaiting() {
  engine_.releaseIdleBuffers();
  ++socketWaits_;
  // The caller's buffer is kept while data flows: a bulk stream finds the socket empty for a
  // moment again and again, and freeing the buffer each time would wipe it and sizing it again
  // would zero it. Only a wait that lasts shows a quiet stream (see onQuietTimer).
  if (readHandler_ && readCapacity() > kKeptWaitingReadBytes && !timer_ &&
      state_ == State::kOpen) {
    timer_ = std::make_unique<Timer>(tcp_->getStrand());
    armQuietTimer();
  }
}

void AsyncTLSStream::armQuietTimer() {
  timer_->expires_after(kQuietReadDelay);
  timer_->async_wait(io::ContinuationQueue::bind(
      timer_->get_executor(),
      [weak = weak_from_this(), wait = socketWaits_](const boost::system::error_code& error) {
        if (error) return;
        if (auto self = weak.lock()) self->onQuietTimer(wait);
      }));
}

void AsyncTLSStream::onQuietTimer(std::uint32_t wait) {
  if (state_ != State::kOpen) return;
  const bool waiting = waitingForSocket_ && readHandler_ && !transportClosed_;
  if (waiting && wait == socketWaits_) {
    // The same wait since the timer was set: the stream has gone quiet. A read replaces the
    // buffer's content, so its memory may go.
    if (directBuffer_ != nullptr) {
      directBuffer_->release();
    } else {
      base::SecureBytes().swap(readHandler_->getBuffer());
    }
  } else if (waiting && readCapacity() > kKeptWaitingReadBytes) {
    // A later wait: give it the full delay too.
    armQuietTimer();
    return;
  }
  timer_.reset();
}

void AsyncTLSStream::releaseInput() {
  input_.reset();
  inputCapacity_ = 0;
}

void AsyncTLSStream::releaseHandlers() noexcept {
  // No worker runs any more, and no operation will complete. The handlers often hold this
  // stream: taken out first, they go when this returns, while the hold still keeps the stream.
  state_ = State::kClosed;
  open_ = false;
  auto handshake = std::move(handshakeHandler_);
  auto read = std::move(readHandler_);
  directBuffer_ = nullptr;
  auto queued = std::move(writeQueue_);
  auto encrypted = std::move(encryptedWrites_);
  auto sent = std::move(sentWrites_);
  writeQueue_.clear();
  encryptedWrites_.clear();
  sentWrites_.clear();
}

}  // namespace quarn::secureio
