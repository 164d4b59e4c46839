#include "quarn/io/net/MultiplexStream.h"

#include <algorithm>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <cstring>
#include <limits>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/ContinuationQueue.h"
#include "quarn/io/net/HandlerCall.h"
#include "quarn/io/net/MultiplexSession.h"
#include "quarn/io/net/NetError.h"

namespace quarn::io {
namespace {

// Window returned to the peer once a quarter of it was consumed, so that a steady sender never
// runs dry and small reads do not each cost a frame.
constexpr std::uint32_t kWindowUpdateDivisor = 4;
// A window's worth consumed within this many round trips means the window, not the reader,
// limits the stream.
constexpr int kGrowthRoundTrips = 2;
// Near the buffer budget a stream's window is kept open only this far, so that every stream still
// moves while the buffers drain, at a pace the budget can take.
constexpr std::uint32_t kPressureWindow = 64 * 1024;

}  // namespace

MultiplexStream::MultiplexStream(std::shared_ptr<MultiplexCore> core, std::uint32_t id)
    : core_(std::move(core)),
      id_(id),
      strand_(core_->context.makeStrand()),
      count_(core_->context, AsioIOContext::ObjectKind::kExtension),
      epochStart_(MultiplexSession::Clock::now()) {}

MultiplexStream::~MultiplexStream() {
  // A stream that left its session with bytes its reader never took. (Every path that drops a
  // stream under the core's mutex has emptied its buffer first.)
  if (!received_.empty()) {
    const LayerLock lock(core_->mutex);
    releaseReceiveBufferLocked();
  }
}

IIOContext& MultiplexStream::getIOContext() const { return core_->context; }

std::shared_ptr<IAsyncStream> MultiplexStream::getStream() const {
  return std::const_pointer_cast<MultiplexStream>(shared_from_this());
}

void MultiplexStream::setExtensionData(std::shared_ptr<IMultiplexExtensionData> data) {
  const LayerLock lock(core_->mutex);
  data_ = std::move(data);
  releaseDataIfFinishedLocked();
}

std::shared_ptr<IMultiplexExtensionData> MultiplexStream::getExtensionData() const {
  const LayerLock lock(core_->mutex);
  return data_;
}

bool MultiplexStream::isOpen() const {
  const LayerLock lock(core_->mutex);
  return !localClosed_ && !reset_;
}

bool MultiplexStream::isReadable() const {
  const LayerLock lock(core_->mutex);
  return !localClosed_ && !reset_ && (!finReceived_ || bufferedLocked() > 0);
}

void MultiplexStream::read(std::size_t maxBytes, std::shared_ptr<IAsyncReadHandler> handler) {
  if (!handler) throw quarn::exception::IllegalArgumentException("read handler cannot be null");
  MultiplexSession::ProgramFlush flush;
  const LayerLock lock(core_->mutex);
  if (localClosed_) {
    postRead(std::move(handler), boost::asio::error::operation_aborted);
  } else if (reset_) {
    postRead(std::move(handler), failure_);
  } else if (operations_ != nullptr && operations_->read) {
    postRead(std::move(handler), makeErrorCode(NetError::kOperationInProgress));
  } else if (bufferedLocked() > 0) {
    deliverBufferedLocked(std::move(handler), maxBytes);
    if (auto* session = sessionLocked()) session->flushForProgramLocked(flush);
  } else if (finReceived_) {
    postRead(std::move(handler), boost::asio::error::eof);
  } else if (operations_ == nullptr) {
    // Not reached: a stream outside the session's table was reset or has ended both ways.
    postRead(std::move(handler), makeErrorCode(NetError::kSessionClosed));
  } else {
    operations_->read = std::move(handler);
    operations_->readMax = std::max<std::size_t>(1, maxBytes);
  }
}

void MultiplexStream::write(std::shared_ptr<IAsyncWriteHandler> handler) {
  if (!handler) throw quarn::exception::IllegalArgumentException("write handler cannot be null");
  MultiplexSession::ProgramFlush flush;
  const LayerLock lock(core_->mutex);
  boost::system::error_code refusal;
  if (localClosed_) {
    refusal = boost::asio::error::operation_aborted;
  } else if (reset_) {
    refusal = failure_;
  } else if (writeShut_) {
    refusal = makeErrorCode(NetError::kWriteShutDown);
  } else if (operations_ == nullptr) {
    // Not reached, as in read().
    refusal = makeErrorCode(NetError::kSessionClosed);
  }
  if (!hasQueuedWritesLocked() && (refusal || handler->getBuffer().empty())) {
    postWrite(std::move(handler), refusal);
    return;
  }
  // A refused or empty write behind queued ones waits for its turn (see stageWritesLocked).
  operations_->writes.push_back({std::move(handler), 0, refusal});
  MultiplexSession& session = *sessionLocked();  // in the table: the session lives
  session.scheduleLocked(shared_from_this());
  session.flushForProgramLocked(flush);
}

void MultiplexStream::close() {
  MultiplexSession::ProgramFlush flush;
  const LayerLock lock(core_->mutex);
  if (localClosed_) return;
  localClosed_ = true;
  if (operations_ != nullptr && operations_->read) {
    operations_->readFilled = 0;
    postRead(std::move(operations_->read), boost::asio::error::operation_aborted);
  }
  releaseReceiveBufferLocked();
  releaseDataIfFinishedLocked();
  auto* session = sessionLocked();
  if (session == nullptr) return;
  if (reset_ || finSent_) {
    session->flushForProgramLocked(flush);  // credit that the released buffer let go of
    return;
  }
  // The queued data goes out first, then the FIN.
  session->scheduleLocked(shared_from_this());
  session->flushForProgramLocked(flush);
}

void MultiplexStream::shutdownWrite() {
  MultiplexSession::ProgramFlush flush;
  const LayerLock lock(core_->mutex);
  if (writeShut_ || localClosed_ || reset_) return;
  writeShut_ = true;
  auto* session = sessionLocked();
  if (session == nullptr) return;  // ended both ways already
  session->scheduleLocked(shared_from_this());
  session->flushForProgramLocked(flush);
}

void MultiplexStream::reset() {
  MultiplexSession::ProgramFlush flush;
  const LayerLock lock(core_->mutex);
  if (reset_) return;
  auto* session = sessionLocked();
  if (session == nullptr) {
    abortLocked(boost::asio::error::operation_aborted);
    releaseDataIfFinishedLocked();
    return;
  }
  session->resetStreamLocked(*this, boost::asio::error::operation_aborted, !removed_);
  session->flushForProgramLocked(flush);
}

// ---- session side (session mutex held) ---------------------------------------------------------

void MultiplexStream::postRead(std::shared_ptr<IAsyncReadHandler> handler,
                               boost::system::error_code error) {
  // Deferred: when this runs on a worker (the usual case: the session parsing a read), the
  // handler follows on the same thread instead of waking another one.
  ContinuationQueue::defer(strand_, [handler = std::move(handler), error] {
    callHandler("a read handler", [&] { handler->readCompleted(error); });
  });
}

void MultiplexStream::postWrite(std::shared_ptr<IAsyncWriteHandler> handler,
                                boost::system::error_code error) {
  ContinuationQueue::defer(strand_, [handler = std::move(handler), error] {
    callHandler("a write handler", [&] { handler->writeCompleted(error); });
  });
}

void MultiplexStream::addSendWindowLocked(std::uint32_t delta) {
  const std::uint64_t window = std::uint64_t{sendWindow_} + delta;
  sendWindow_ = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(window, std::numeric_limits<std::uint32_t>::max()));
}

MultiplexStream::Admission MultiplexStream::admitPayloadLocked(std::uint32_t length) {
  if (localClosed_ || finReceived_) return Admission::kUnwanted;
  if (length > receiveWindow_) return Admission::kBeyondWindow;
  receiveWindow_ -= length;
  return Admission::kAdmitted;
}

void MultiplexStream::receiveLocked(const unsigned char* data, std::size_t size) {
  // The rest of a frame whose stream was closed or reset while it arrived.
  if (reset_ || localClosed_) return;
  if (operations_ != nullptr && operations_->read && received_.empty()) {
    // Straight into the waiting reader's buffer: one copy. The read completes once the parse
    // of this byte stream read ends (or its buffer is full), so that the next frames of the
    // same read join it instead of passing through the receive buffer (a second copy).
    const std::size_t filled = operations_->readFilled;
    const std::size_t take = std::min(size, operations_->readMax - filled);
    // The buffer keeps a larger size until the read completes: a reused buffer's bytes are
    // overwritten, where shrinking and growing it again would zero them first.
    auto& buffer = operations_->read->getBuffer();
    if (buffer.size() < filled + take) buffer.resize(filled + take);
    std::memcpy(buffer.data() + filled, data, take);
    operations_->readFilled += take;
    if (filled == 0) sessionLocked()->filling_.push_back(shared_from_this());
    consumedLocked(take);
    if (operations_->readFilled == operations_->readMax) completeFilledReadLocked();
    data += take;
    size -= take;
  }
  if (size > 0) {
    received_.append(core_->blocks, data, size);
    sessionLocked()->addBufferedLocked(size);
  }
}

void MultiplexStream::completeFilledReadLocked() {
  if (operations_ == nullptr || operations_->readFilled == 0) return;
  operations_->read->getBuffer().resize(operations_->readFilled);
  operations_->readFilled = 0;
  postRead(std::move(operations_->read), {});
}

void MultiplexStream::deliverBufferedLocked(std::shared_ptr<IAsyncReadHandler> handler,
                                            std::size_t maxBytes) {
  const std::size_t take = std::min(std::max<std::size_t>(1, maxBytes), received_.size());
  auto& buffer = handler->getBuffer();
  buffer.resize(take);
  received_.take(core_->blocks, buffer.data(), take);
  unbufferedLocked(take);
  consumedLocked(take);
  postRead(std::move(handler), {});
}

void MultiplexStream::unbufferedLocked(std::size_t bytes) {
  if (auto* session = sessionLocked()) {
    session->removeBufferedLocked(bytes);
  } else {
    core_->context.getBufferBudget().remove(bytes);
  }
}

void MultiplexStream::consumedLocked(std::size_t bytes) {
  windowCredit_ += static_cast<std::uint32_t>(bytes);
  epochConsumed_ += bytes;
  returnCreditLocked();
}

void MultiplexStream::returnCreditLocked() {
  if (windowCredit_ == 0 || finReceived_ || reset_ || localClosed_) return;
  // Still in the table (it has not been reset, nor ended both ways): the session lives.
  MultiplexSession& session = *sessionLocked();
  if (session.underBufferPressureLocked()) {
    // No growth, and only the credit that keeps a small window open; the rest waits until the
    // session's buffers have drained.
    epochStart_ = MultiplexSession::Clock::now();
    epochConsumed_ = 0;
    if (receiveWindow_ >= kPressureWindow / 2) return;
    const std::uint32_t grant = std::min(windowCredit_, kPressureWindow - receiveWindow_);
    session.emitLocked(yamux::kWindowUpdate, 0, id_, grant);
    receiveWindow_ += grant;
    windowCredit_ -= grant;
    return;
  }
  if (windowCredit_ < windowSize_ / kWindowUpdateDivisor) return;
  if (epochConsumed_ >= windowSize_) growWindowLocked(session);
  session.emitLocked(yamux::kWindowUpdate, 0, id_, windowCredit_);
  receiveWindow_ += windowCredit_;
  windowCredit_ = 0;
}

void MultiplexStream::growWindowLocked(MultiplexSession& session) {
  // Grows only when the reader took a whole window within about a round trip: then the window
  // is what holds the sender back. A slow reader never gets here in time, so what it leaves
  // buffered stays within the initial window.
  const auto now = MultiplexSession::Clock::now();
  const auto elapsed = now - epochStart_;
  epochStart_ = now;
  epochConsumed_ = 0;
  const std::uint32_t cap = session.settings_.maxStreamWindow;
  if (windowSize_ >= cap) return;
  const auto roundTrip = session.roundTripLocked();
  if (roundTrip == MultiplexSession::Clock::duration::zero() ||
      elapsed > kGrowthRoundTrips * roundTrip) {
    return;
  }
  const std::uint32_t growth = std::min(windowSize_, cap - windowSize_);
  windowSize_ += growth;
  windowCredit_ += growth;  // granted with this update
}

void MultiplexStream::peerFinishedLocked() {
  // The bytes before the FIN go first; the end shows on the next read.
  completeFilledReadLocked();
  finReceived_ = true;
  if (operations_ != nullptr && operations_->read && bufferedLocked() == 0) {
    postRead(std::move(operations_->read), boost::asio::error::eof);
  }
}

void MultiplexStream::abortLocked(boost::system::error_code error) {
  // Bytes that arrived before the reset are delivered; the failure shows on the next read.
  completeFilledReadLocked();
  if (!reset_) {
    reset_ = true;
    failure_ = error;
  }
  if (operations_ != nullptr) {
    if (operations_->read) postRead(std::move(operations_->read), error);
    auto& writes = operations_->writes;
    for (std::size_t i = operations_->writesHead; i < writes.size(); ++i) {
      postWrite(std::move(writes[i].handler), writes[i].refusal ? writes[i].refusal : error);
    }
    writes.clear();
    operations_->writesHead = 0;
  }
  releaseReceiveBufferLocked();
}

void MultiplexStream::releaseReceiveBufferLocked() {
  const std::size_t held = received_.size();
  if (held == 0) return;
  received_.clear(core_->blocks);
  unbufferedLocked(held);
}

void MultiplexStream::releaseDataIfFinishedLocked() {
  if (!data_ || !removed_ || !(localClosed_ || reset_)) return;
  // Released on the strand: its destructor may drop the last reference to this stream, which
  // must not happen under the core's mutex.
  boost::asio::post(strand_, ContinuationQueue::bind(strand_, [data = std::move(data_)] {}));
}

bool MultiplexStream::stageLocked(yamux::FrameWriter& out, std::size_t& budget,
                                  std::size_t quantum, std::vector<StagedCompletion>& completed) {
  // A stream may still be in the round-robin list after it left the table.
  if (operations_ != nullptr) stageWritesLocked(out, budget, quantum, completed);
  if (!wantsFinLocked()) return false;
  out.control(yamux::kWindowUpdate, yamux::kFin, id_, 0);
  finSent_ = true;
  return finReceived_;
}

void MultiplexStream::stageWritesLocked(yamux::FrameWriter& out, std::size_t& budget,
                                        std::size_t quantum,
                                        std::vector<StagedCompletion>& completed) {
  auto& writes = operations_->writes;
  auto& head = operations_->writesHead;
  while (head < writes.size() && !reset_) {
    auto& pending = writes[head];
    if (pending.carriesData()) {
      if (sendWindow_ == 0 || budget == 0 || quantum == 0) return;
      const auto& bytes = pending.handler->getBuffer();
      const std::size_t size = std::min(
          {bytes.size() - pending.offset, static_cast<std::size_t>(sendWindow_), budget, quantum});
      out.data(0, id_, bytes.data() + pending.offset, static_cast<std::uint32_t>(size));
      pending.offset += size;
      sendWindow_ -= static_cast<std::uint32_t>(size);
      budget -= size;
      quantum -= size;
      if (pending.offset < bytes.size()) return;
    }
    completed.push_back({shared_from_this(), std::move(pending.handler), pending.refusal});
    if (++head == writes.size()) {
      writes.clear();
      head = 0;
    }
  }
}

bool MultiplexStream::hasStageableDataLocked() const {
  if (reset_) return false;
  if (hasQueuedWritesLocked()) {
    return sendWindow_ > 0 || !operations_->writes[operations_->writesHead].carriesData();
  }
  return wantsFinLocked();
}

bool MultiplexStream::wantsFinLocked() const {
  return (writeShut_ || localClosed_) && !finSent_ && !reset_ && !hasQueuedWritesLocked();
}

}  // namespace quarn::io
