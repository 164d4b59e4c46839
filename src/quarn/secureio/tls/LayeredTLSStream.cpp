/*
 * Runs a TLSEngine over a lower IAsyncStream of this platform (a TCP stream or another TLS
 * stream), on that stream's strand, and moves ciphertext through the lower stream's own read and
 * write calls. The public methods check their arguments and defer to the strand; there, handshake,
 * read, write and close proceed as state steps resumed by the completions of LowerRead and
 * LowerWrite. The engine appends outgoing records to pending_, and flush hands pending_ to a
 * single lower write at a time; writes whose last byte went into that send complete when it
 * finishes. A failure moves the state to kClosed at once, completes every waiting handler with its
 * error, may first send the engine's alert, and then closes the lower stream.
 */
#include "quarn/secureio/tls/LayeredTLSStream.h"

#include <algorithm>
#include <boost/asio/error.hpp>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/ContinuationQueue.h"
#include "quarn/io/net/NetError.h"
#include "quarn/io/net/NoThrowHandlerCall.h"
#include "quarn/logging/Logger.h"
#include "quarn/secureio/tls/TLSError.h"

namespace quarn::secureio {
namespace {

// The smallest read buffer: room for a few small records.
constexpr std::size_t kMinimumReadBytes = 1024;

// The error for operations ended by close(), and for ones refused after the stream ended without a
// recorded failure.
const boost::system::error_code kAborted = boost::asio::error::operation_aborted;

// Handlers of this stream run on the lower stream's strand, so they are serialized with the lower
// stream's own; a lower stream that exposes no strand is refused with IllegalArgumentException.
const io::AsioIOContext::Strand& strandOf(const std::shared_ptr<io::IAsyncStream>& lower) {
  const auto* stranded = dynamic_cast<const io::IHandlerStrand*>(lower.get());
  if (stranded == nullptr) {
    throw exception::IllegalArgumentException("TLS needs a connection of this platform below it");
  }
  return stranded->getStrand();
}

// The TCP connection at the bottom of `lower`.
std::shared_ptr<io::IAsyncTimeoutStream> bottomOf(const std::shared_ptr<io::IAsyncStream>& lower) {
  // A timeout stream is itself the bottom; a TLS stream gives the stream below it. Otherwise null,
  // and startHandshake then sets no handshake deadline.
  if (auto timeout = std::dynamic_pointer_cast<io::IAsyncTimeoutStream>(lower)) return timeout;
  if (auto tls = std::dynamic_pointer_cast<ITLSStream>(lower)) return tls->getLowerStream();
  return nullptr;
}

// The lower stream's operations: each holds the stream until it completes, or lets go of the
// stream's program handlers when it never does (see io::OperationHold).
class LowerRead final : public io::IAsyncReadHandler {
 public:
  // The buffer becomes the lower read's destination and is passed back to onLowerRead, which swaps
  // it into input_.
  LowerRead(std::shared_ptr<LayeredTLSStream> owner, base::SecureBytes buffer)
      : hold_(std::move(owner)), buffer_(std::move(buffer)) {}
  void readCompleted(const io::ErrorCode& error) override {
    hold_.take()->onLowerRead(error.getErrorCode(), buffer_);
  }
  base::SecureBytes& getBuffer() override { return buffer_; }

 private:
  io::OperationHold<LayeredTLSStream> hold_;
  base::SecureBytes buffer_;
};

class LowerWrite final : public io::IAsyncWriteHandler {
 public:
  // The records are copied, so pending_ can be cleared and refilled while this send is in flight.
  LowerWrite(std::shared_ptr<LayeredTLSStream> owner, const std::vector<unsigned char>& records)
      : hold_(std::move(owner)), buffer_(records.begin(), records.end()) {}
  void writeCompleted(const io::ErrorCode& error) override {
    hold_.take()->onLowerWritten(error.getErrorCode());
  }
  base::SecureBytes& getBuffer() override { return buffer_; }

 private:
  io::OperationHold<LayeredTLSStream> hold_;
  base::SecureBytes buffer_;
};

}  // namespace

// The null check comes before strandOf, whose cast would otherwise get a null pointer.
std::shared_ptr<LayeredTLSStream> LayeredTLSStream::create(
    std::shared_ptr<io::IAsyncStream> lower, std::shared_ptr<const TLSContext> context,
    const std::string& hostName) {
  if (!lower) throw exception::IllegalArgumentException("TLS stream needs a connection");
  const auto& strand = strandOf(lower);
  return std::make_shared<LayeredTLSStream>(Private{}, std::move(lower), strand, std::move(context),
                                            hostName);
}

LayeredTLSStream::LayeredTLSStream(Private, std::shared_ptr<io::IAsyncStream> lower,
                                   const io::AsioIOContext::Strand& strand,
                                   std::shared_ptr<const TLSContext> context,
                                   const std::string& hostName)
    : lower_(std::move(lower)),
      bottom_(bottomOf(lower_)),
      strand_(strand),
      engine_(std::move(context), nullptr, hostName) {
  // Every record the engine produces lands in pending_, which flush sends.
  engine_.setOutput(&pending_);
}

LayeredTLSStream::~LayeredTLSStream() {
  // Covers a stream dropped without close() or a failure: the lower stream is still closed.
  if (!lowerClosed_) lower_->close();
}

// ---- any thread --------------------------------------------------------------------------------

void LayeredTLSStream::handshake(std::shared_ptr<IAsyncHandshakeHandler> handler) {
  if (!handler) throw exception::IllegalArgumentException("handshake handler cannot be null");
  // exchange lets only the first call through, even when several threads call at once.
  if (handshakeStarted_.exchange(true)) {
    throw exception::IllegalStateException("TLS handshake already started");
  }
  // Deferred, so the handler is never called from inside handshake().
  io::ContinuationQueue::defer(strand_, [self = shared_from_this(), handler = std::move(handler)] {
    self->startHandshake(handler);
  });
}

void LayeredTLSStream::read(std::size_t maxBytes, std::shared_ptr<io::IAsyncReadHandler> handler) {
  if (!handler) throw exception::IllegalArgumentException("read handler cannot be null");
  io::ContinuationQueue::defer(
      strand_, [self = shared_from_this(), maxBytes, handler = std::move(handler)]() mutable {
        self->startRead(maxBytes, std::move(handler));
      });
}

void LayeredTLSStream::write(std::shared_ptr<io::IAsyncWriteHandler> handler) {
  if (!handler) throw exception::IllegalArgumentException("write handler cannot be null");
  io::ContinuationQueue::defer(strand_,
                               [self = shared_from_this(), handler = std::move(handler)]() mutable {
                                 self->startWrite(std::move(handler));
                               });
}

void LayeredTLSStream::close() {
  // Cleared before the strand runs beginClose, so isOpen() is false as soon as close() returns.
  open_ = false;
  io::ContinuationQueue::defer(strand_, [self = shared_from_this()] { self->beginClose(); });
}

bool LayeredTLSStream::isOpen() const { return open_.load(); }

bool LayeredTLSStream::isReadable() const {
  // Still readable after the peer ended while the engine holds input that may decrypt to data.
  return isOpen() && (!peerEnded_.load() || bufferedInput_.load());
}

bool LayeredTLSStream::isHandshakeComplete() const { return handshakeComplete_.load(); }

std::optional<std::shared_ptr<core::ICertificate>> LayeredTLSStream::getPeerCertificate() const {
  std::lock_guard lock(infoMutex_);
  // No certificate gives an empty optional, never an optional holding null.
  if (!peerCertificate_) return std::nullopt;
  return peerCertificate_;
}

std::string LayeredTLSStream::getProtocolVersion() const {
  std::lock_guard lock(infoMutex_);
  return std::string(protocolVersion_);
}

std::string LayeredTLSStream::getCipherName() const {
  std::lock_guard lock(infoMutex_);
  return std::string(cipherName_);
}

io::IIOContext& LayeredTLSStream::getIOContext() const { return lower_->getIOContext(); }

// ---- handshake (strand) ------------------------------------------------------------------------

void LayeredTLSStream::startHandshake(std::shared_ptr<IAsyncHandshakeHandler> handler) {
  handshakeHandler_ = std::move(handler);
  // A handshake that reaches the strand after close() or a failure completes at once with the
  // recorded failure, else kAborted.
  if (state_ != State::kNew) {
    finishHandshake(failure_ ? failure_ : kAborted);
    return;
  }
  // fail completes the handler just stored, since handshakeHandler_ is already set.
  if (!lower_->isOpen()) {
    fail(makeErrorCode(TLSError::kConnectionClosed), false);
    return;
  }
  state_ = State::kHandshaking;
  // A limit of 0, or no bottom stream, sets no deadline. Example: a 30000 ms read limit means the
  // whole handshake must end within 30 s of this point, however often bytes arrive.
  const std::uint32_t limit = bottom_ ? bottom_->getReadTimeoutInMillis() : 0;
  if (limit != 0) {
    // A peer that trickles its handshake messages must not hold the connection as long as it
    // likes: the lower reads' own limits are idle limits.
    handshakeDeadline_ = std::make_unique<Timer>(strand_);
    handshakeDeadline_->expires_after(std::chrono::milliseconds(limit));
    handshakeDeadline_->async_wait(io::ContinuationQueue::bind(
        strand_, [weak = weak_from_this()](const boost::system::error_code& error) {
          // A cancelled wait (finishHandshake or closeLower) does nothing; the weak pointer keeps
          // the timer from holding the stream alive.
          if (error) return;
          auto self = weak.lock();
          if (self && self->state_ == State::kHandshaking) {
            self->fail(boost::asio::error::timed_out, false);
          }
        }));
  }
  continueHandshake();
}

void LayeredTLSStream::continueHandshake() {
  switch (engine_.handshake()) {
    // flush starts sending the engine's last handshake records before the handler learns of
    // success, so data written from the handler follows them.
    case TLSEngine::Result::kDone:
      state_ = State::kOpen;
      handshakeComplete_ = true;
      flush();
      finishHandshake({});
      return;
    case TLSEngine::Result::kWantInput:
    // kWantOutput also waits for input: onLowerWritten resumes the handshake when the records have
    // gone, and readLower does nothing while the engine still holds input.
    case TLSEngine::Result::kWantOutput:
      flush();
      readLower();
      return;
    case TLSEngine::Result::kClosed:
      // The peer closed during the handshake; the engine's pending records (an alert) are still
      // sent.
      fail(boost::asio::error::eof, true);
      return;
    case TLSEngine::Result::kFailed:
      fail(engine_.error(), true);
      return;
  }
}

void LayeredTLSStream::finishHandshake(const boost::system::error_code& error) {
  if (handshakeDeadline_) handshakeDeadline_->cancel();
  // Published at every end, success or failure, from whatever the engine reports at that moment.
  publishInfo();
  // Moving the handler out makes every later call here find none, so it is called once.
  if (auto handler = std::move(handshakeHandler_)) {
    io::callHandlerLoggingExceptions("a handshake handler",
                                     [&] { handler->handshakeCompleted(error); });
  }
}

void LayeredTLSStream::publishInfo() {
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

void LayeredTLSStream::startRead(std::size_t maxBytes,
                                 std::shared_ptr<io::IAsyncReadHandler> handler) {
  boost::system::error_code refusal;
  // Refusal order: a read already pending, then a handshake not yet done, then a stream ended by
  // close() or failure.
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
  // maxBytes 0 is taken as 1, so a read always asks the engine for at least one byte.
  readMax_ = std::max<std::size_t>(maxBytes, 1);
  pumpRead();
}

void LayeredTLSStream::pumpRead() {
  if (!readHandler_) return;
  auto& buffer = readHandler_->getBuffer();
  // Sized min(readMax_, max(plaintextBound, 1024)). Example: readMax_ 65536 and a bound of 300
  // give 1024; a bound of 16384 gives 16384; readMax_ 512 gives 512. It shrinks to the bytes read
  // below.
  buffer.resize(std::min(readMax_, std::max(engine_.plaintextBound(), kMinimumReadBytes)));
  std::size_t bytes = 0;
  const TLSEngine::Result result = engine_.read(buffer.data(), buffer.size(), bytes);
  buffer.resize(bytes);
  // Published for isReadable(), which other threads read.
  bufferedInput_ = engine_.hasBufferedInput();
  if (bytes > 0) {
    flush();  // reading may have produced records of its own (a key update answer)
    completeRead({});
    return;
  }
  switch (result) {
    // No plaintext yet even though the engine is done: treated like wanting input.
    case TLSEngine::Result::kDone:
    case TLSEngine::Result::kWantInput:
    case TLSEngine::Result::kWantOutput:
      flush();
      readLower();
      return;
    case TLSEngine::Result::kClosed:
      // The peer's close_notify ends reading with eof but records no failure; writing and close()
      // still work.
      peerEnded_ = true;
      completeRead(boost::asio::error::eof);
      return;
    case TLSEngine::Result::kFailed:
      fail(engine_.error(), true);
      return;
  }
}

void LayeredTLSStream::completeRead(const boost::system::error_code& error) {
  // Moved out first, so the handler can start the next read from inside readCompleted.
  auto handler = std::move(readHandler_);
  io::callHandlerLoggingExceptions("a read handler", [&] { handler->readCompleted(error); });
}

void LayeredTLSStream::readLower() {
  // The engine reads input_ in place until it has taken all of it (a handshake that waits for
  // its output to leave may not have).
  if (lowerReading_ || lowerEnded_ || lowerClosed_ || engine_.inputRemaining() > 0) return;
  lowerReading_ = true;
  // The old input_ buffer is reused as the lower read's destination.
  lower_->read(kLowerReadBytes, std::make_shared<LowerRead>(shared_from_this(), std::move(input_)));
  input_ = base::SecureBytes();
}

void LayeredTLSStream::onLowerRead(const boost::system::error_code& error,
                                   base::SecureBytes& bytes) {
  lowerReading_ = false;
  // After close or failure, incoming bytes are dropped.
  if (state_ == State::kClosed || lowerClosed_) return;
  if (error == boost::asio::error::eof) {
    lowerEnded_ = true;
    // No more input: the engine's next handshake step or read reports how the stream ended.
    engine_.provideInput(nullptr, 0);
    engine_.setInputEnded();
  } else if (error) {
    fail(error, false);
    return;
  } else {
    // input_ takes the received bytes and the handler keeps input_'s old buffer; the engine reads
    // input_ in place.
    input_.swap(bytes);
    engine_.provideInput(input_.data(), input_.size());
  }
  // In kClosing nothing waits for input, so the bytes stay with the engine unread.
  if (state_ == State::kHandshaking) {
    continueHandshake();
  } else if (state_ == State::kOpen) {
    pumpRead();
  }
}

// ---- writing (strand) --------------------------------------------------------------------------

void LayeredTLSStream::startWrite(std::shared_ptr<io::IAsyncWriteHandler> handler) {
  boost::system::error_code refusal;
  // Refused as reads are; unlike reads, any number of writes may queue.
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

void LayeredTLSStream::pumpWrites() {
  while (!writeQueue_.empty()) {
    QueuedWrite& item = writeQueue_.front();
    const auto& bytes = item.handler->getBuffer();
    if (item.offset < bytes.size()) {
      std::size_t written = 0;
      // The engine may take only part of the buffer; offset records how far it got, so the rest
      // goes in a later batch.
      const TLSEngine::Result result =
          engine_.write(bytes.data() + item.offset, bytes.size() - item.offset, written);
      item.offset += written;
      if (result == TLSEngine::Result::kFailed) {
        fail(engine_.error(), true);
        return;
      }
    }
    if (item.offset < bytes.size()) break;  // the batch is full: the rest after this send
    // A fully encrypted write (an empty one at once) waits here until the send carrying its last
    // byte completes.
    encryptedWrites_.push_back(std::move(item.handler));
    writeQueue_.pop_front();
  }
  flush();
}

void LayeredTLSStream::flush() {
  // While a send is in flight, new records gather in pending_ and leave in the next send, started
  // from onLowerWritten.
  if (sendInFlight_ || lowerClosed_) return;
  if (pending_.empty()) {
    completeWrites(encryptedWrites_, {});  // only empty writes are waiting
    return;
  }
  sendInFlight_ = true;
  // The waiting writes are bound to this send and complete when it does.
  sentWrites_.swap(encryptedWrites_);
  auto write = std::make_shared<LowerWrite>(shared_from_this(), pending_);
  pending_.clear();
  lower_->write(std::move(write));
}

void LayeredTLSStream::onLowerWritten(const boost::system::error_code& error) {
  sendInFlight_ = false;
  // The writes of this send get the send's result first; fail then ends everything else.
  completeWrites(sentWrites_, error);
  if (error) {
    fail(error, false);
    closeLower();  // also after a failure whose alert this write carried
    return;
  }
  switch (state_) {
    case State::kNew:
      // Nothing to resume: no handshake started.
      return;
    case State::kHandshaking:
      continueHandshake();
      return;
    case State::kOpen:
      // Resumes a queue that stopped on a full batch.
      pumpWrites();
      // A read that waited for the output to leave goes on.
      if (readHandler_ && !lowerReading_) pumpRead();
      return;
    case State::kClosing:
      continueClose();
      return;
    case State::kClosed:
      // The records before a failure's alert, or the alert itself, have gone out.
      if (!pending_.empty()) {
        flush();
      } else {
        closeLower();
      }
      return;
  }
}

void LayeredTLSStream::completeWrites(std::vector<std::shared_ptr<io::IAsyncWriteHandler>>& writes,
                                      const boost::system::error_code& error) {
  // Taken out first: a handler may start writes that join the list again.
  auto done = std::move(writes);
  writes.clear();
  for (auto& handler : done) {
    io::callHandlerLoggingExceptions("a write handler", [&] { handler->writeCompleted(error); });
  }
}

// sentWrites_ is left alone: those writes complete when their send finishes, in onLowerWritten.
void LayeredTLSStream::abortWrites(const boost::system::error_code& error) {
  std::vector<std::shared_ptr<io::IAsyncWriteHandler>> aborted;
  for (auto& item : writeQueue_) aborted.push_back(std::move(item.handler));
  writeQueue_.clear();
  for (auto& handler : encryptedWrites_) aborted.push_back(std::move(handler));
  encryptedWrites_.clear();
  completeWrites(aborted, error);
}

// ---- failure and closing (strand) --------------------------------------------------------------

void LayeredTLSStream::fail(const boost::system::error_code& error, bool sendAlert) {
  // Only the first failure is recorded and reported; later ones are ignored.
  if (state_ == State::kClosed) return;
  failure_ = error;
  state_ = State::kClosed;
  open_ = false;
  bufferedInput_ = false;
  // Every waiting handler gets the same error: handshake, then read, then writes.
  if (handshakeHandler_) finishHandshake(error);
  if (readHandler_) completeRead(error);
  abortWrites(error);
  // With a send already in flight, the alert stays in pending_; onLowerWritten in kClosed sends it
  // and then closes.
  if (sendAlert && !pending_.empty()) {
    flush();
    if (sendInFlight_) return;  // onLowerWritten closes the lower stream
  }
  // Without an alert the lower stream closes at once, even under a send in flight; with one, it
  // closes here only if nothing is in flight.
  if (!sendInFlight_ || !sendAlert) closeLower();
}

void LayeredTLSStream::beginClose() {
  // A repeated close() does nothing.
  if (state_ == State::kClosing || state_ == State::kClosed) return;
  const State previous = state_;
  state_ = State::kClosing;
  if (handshakeHandler_) finishHandshake(kAborted);
  if (readHandler_) completeRead(kAborted);
  // Before the handshake has finished, nothing is sent: writes are aborted and the lower stream
  // closes.
  if (previous != State::kOpen) {
    abortWrites(kAborted);
    state_ = State::kClosed;
    closeLower();
    return;
  }
  // The queued writes and close_notify leave first, bounded by the lower stream's write limit.
  continueClose();
}

void LayeredTLSStream::continueClose() {
  // onLowerWritten calls back here after each send, and only in kClosing.
  if (state_ != State::kClosing) return;
  // Queued writes go out ahead of close_notify, in order.
  if (!writeQueue_.empty() || !encryptedWrites_.empty()) {
    pumpWrites();
    if (sendInFlight_) return;  // onLowerWritten comes back here
  }
  // close_notify is produced once, however often this runs.
  if (!closeNotifyQueued_) {
    closeNotifyQueued_ = true;
    engine_.shutdown();
  }
  flush();
  // kClosed only once nothing is left to send; otherwise the next onLowerWritten comes back here.
  if (!sendInFlight_ && pending_.empty()) {
    state_ = State::kClosed;
    closeLower();
  }
}

void LayeredTLSStream::closeLower() {
  open_ = false;
  // Runs once; later calls only clear open_.
  if (lowerClosed_) return;
  lowerClosed_ = true;
  if (handshakeDeadline_) handshakeDeadline_->cancel();
  lower_->close();
  // Unsent records are dropped and the buffer's memory given back.
  std::vector<unsigned char>().swap(pending_);
}

void LayeredTLSStream::releaseHandlers() noexcept {
  // No worker runs any more, and no operation will complete. The handlers often hold this
  // stream: taken out first, they go when this returns, while the hold still keeps the stream.
  state_ = State::kClosed;
  open_ = false;
  auto handshake = std::move(handshakeHandler_);
  auto read = std::move(readHandler_);
  auto queued = std::move(writeQueue_);
  auto encrypted = std::move(encryptedWrites_);
  auto sent = std::move(sentWrites_);
  // Emptied explicitly; the moved-out handlers are destroyed when the locals go out of scope at
  // return.
  writeQueue_.clear();
  encryptedWrites_.clear();
  sentWrites_.clear();
}

}  // namespace quarn::secureio
