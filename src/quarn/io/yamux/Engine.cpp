#include "quarn/io/yamux/Engine.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <cstring>
#include <limits>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/NetError.h"
#include "quarn/logging/Logger.h"

namespace quarn::io::yamux {
namespace {

using quarn::logging::Logger;

// Window returned to the peer once a quarter of it was consumed, so that a steady sender never
// runs dry and small reads do not each cost a frame.
constexpr std::uint32_t kWindowUpdateDivisor = 4;
// A window's worth consumed within this many round trips means the window, not the reader,
// limits the stream.
constexpr int kGrowthRoundTrips = 2;
// Near the buffer budget a stream's window is kept open only this far, so that every stream still
// moves while the buffers drain, at a pace the budget can take.
constexpr std::uint32_t kPressureWindow = 64 * 1024;

constexpr GoAwayCode kGoAwayNormal = kNormal;
constexpr GoAwayCode kGoAwayProtocolError = kProtocolError;

}  // namespace

// What the frame parser finds goes to the engine.
class Engine::Frames final : public FrameSink {
 public:
  explicit Frames(Engine& engine) : engine_(engine) {}
  bool onFrame(const Header& header) override { return engine_.onHeader(header); }
  void onPayload(const unsigned char* data, std::size_t size) override {
    engine_.onPayload(data, size);
  }
  bool onPayloadEnd() override {
    engine_.finishPayload();
    return engine_.running_;
  }

 private:
  Engine& engine_;
};

Engine::Engine(std::string name, Role role, const Limits& limits, BufferBudget& shared,
               StreamMaker& maker)
    : name_(std::move(name)),
      role_(role),
      limits_(limits),
      shared_(shared),
      maker_(maker),
      blocks_(kPooledBlocks) {}

Engine::~Engine() {
  // Streams that outlive the engine keep their own received bytes (freed, not pooled), but they
  // no longer count against this session.
  shared_.remove(buffered_);
}

// ---- the session -------------------------------------------------------------------------------

bool Engine::receive(const unsigned char* data, std::size_t size, Clock::time_point now) {
  now_ = now;
  if (!running_) return false;
  Frames frames(*this);
  const auto result = parser_.parse(data, size, frames);
  // What this read brought for each waiting reader goes to it as one read, before anything
  // that follows (a violation ends the streams with errors on their next reads).
  for (const auto& stream : filling_) completeFilledRead(*stream);
  filling_.clear();
  if (result.error != ParseError::kNone) {
    protocolError(describe(result.error));
    return false;
  }
  if (!running_) return false;
  // The answers go before the resets of the budget (the data staged now is sent as it was).
  stage();
  enforceBufferBudget();
  return running_;
}

std::shared_ptr<Stream> Engine::open(Clock::time_point now) {
  now_ = now;
  if (role_ != Role::kClient) {
    throw quarn::exception::IllegalStateException(
        "only the client side of a multiplexed exchange opens extensions");
  }
  if (!running_) {
    throw quarn::exception::IllegalStateException("multiplexed exchange is not running");
  }
  if (streams_.size() >= limits_.maxOpenStreams || nextStreamId_ > 0xfffffffdu) {
    throw quarn::exception::IllegalStateException("too many extensions on multiplexed exchange");
  }
  const std::uint32_t id = nextStreamId_;
  nextStreamId_ += 2;
  auto stream = add(id);
  emit(kWindowUpdate, kSyn, id, 0);
  return stream;
}

std::uint32_t Engine::ping() {
  const std::uint32_t value = nextPingValue_++;
  emit(kPing, kSyn, 0, value);
  return value;
}

void Engine::close() {
  if (!running_) return;
  // What the program wrote before goes out first.
  stage();
  for (auto& [id, stream] : streams_) {
    if (!stream->reset_) emit(kWindowUpdate, kRst, id, 0);
  }
  end({}, &kGoAwayNormal);
}

void Engine::fail(boost::system::error_code reason) { end(reason, nullptr); }

void Engine::drop(std::vector<std::shared_ptr<void>>& out) {
  if (!running_) return;
  running_ = false;
  // Nothing is called any more: the streams fail from now on, and what may hold them goes to
  // the caller.
  const auto closed = makeErrorCode(NetError::kSessionClosed);
  for (auto& [id, stream] : streams_) {
    if (stream->read_) out.push_back(std::move(stream->read_));
    for (std::size_t i = stream->writesHead_; i < stream->writes_.size(); ++i) {
      out.push_back(std::move(stream->writes_[i].handler));
    }
    stream->writes_.clear();
    stream->writesHead_ = 0;
    stream->readFilled_ = 0;
    if (!stream->reset_) {
      stream->reset_ = true;
      stream->failure_ = closed;
    }
    releaseReceiveBuffer(*stream);
    stream->removed_ = true;
    publish(*stream);
    if (auto data = stream->data_.exchange(nullptr)) out.push_back(std::move(data));
    out.push_back(std::move(stream));
  }
  streams_.clear();
  for (auto& stream : ready_) out.push_back(std::move(stream));
  ready_.clear();
  filling_.clear();
  if (payloadStream_) out.push_back(std::move(payloadStream_));
}

std::vector<std::shared_ptr<Stream>> Engine::openStreams() const {
  std::vector<std::shared_ptr<Stream>> open;
  open.reserve(streams_.size());
  for (const auto& [id, stream] : streams_) {
    if (!stream->localClosed_ && !stream->reset_) open.push_back(stream);
  }
  return open;
}

// ---- parsing -----------------------------------------------------------------------------------

bool Engine::onHeader(const Header& header) {
  switch (header.type) {
    case kData:
    case kWindowUpdate:
      return onStreamFrame(header);
    case kPing:
      if (header.flags & kSyn) {
        emit(kPing, kAck, 0, header.length);
      } else if (header.flags & kAck) {
        if (roundTripPingPending_ && header.length == roundTripPingValue_) {
          roundTripPingPending_ = false;
          roundTripMeasured_ = now_;
          roundTrip_ = std::max<Clock::duration>(roundTripMeasured_ - roundTripPingSent_,
                                                 std::chrono::microseconds(1));
          return true;
        }
        Event event{Event::Kind::kPingAnswered, {}, {}, {}, {}, {}, header.length};
        events_.push_back(std::move(event));
      }
      return true;
    case kGoAway:
      peerGoAway_ = true;
      if (header.length == kNormal) return true;  // open streams may finish
      Logger::logFormattedMessage(Logger::kWarning,
                                  "Multiplexed exchange '%s': peer went away with code %u",
                                  name_.c_str(), static_cast<unsigned>(header.length));
      end(makeErrorCode(NetError::kSessionClosed), nullptr);
      return false;
  }
  return true;  // the parser lets no other type through
}

bool Engine::onStreamFrame(const Header& header) {
  const std::uint32_t id = header.streamId;
  if (id == 0) {
    protocolError("stream frame on the session id");
    return false;
  }
  if (header.flags & kSyn) {
    if (role_ == Role::kGateway) {
      if (id % 2 == 0) {
        protocolError("even stream id");
        return false;
      }
      // Clients open streams from many threads, so their SYNs may arrive out of id order;
      // only an id that is open right now is a duplicate.
      if (streams_.count(id) != 0) {
        protocolError("duplicate SYN");
        return false;
      }
      if (peerGoAway_ || streams_.size() >= limits_.maxOpenStreams) {
        emit(kWindowUpdate, kRst, id, 0);
      } else {
        accept(id);
      }
    } else if (streams_.count(id) == 0) {
      emit(kWindowUpdate, kRst, id, 0);  // the gateway opens none
    }
  }
  const auto found = streams_.find(id);
  std::shared_ptr<Stream> stream = found != streams_.end() ? found->second : nullptr;

  if (header.type == kWindowUpdate) {
    if (stream) {
      const std::uint64_t window = std::uint64_t{stream->sendWindow_} + header.length;
      stream->sendWindow_ = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(window, std::numeric_limits<std::uint32_t>::max()));
      schedule(*stream);
      applyStreamFlags(stream, header.flags);
    }
    return true;
  }

  payloadFlags_ = header.flags;
  payloadStream_.reset();
  if (stream && header.length > 0) {
    switch (admitPayload(*stream, header.length)) {
      case Admission::kAdmitted:
        payloadStream_ = stream;
        break;
      case Admission::kUnwanted:
        // Data after this side closed (or after the peer's own FIN) is dropped and answered
        // with a reset.
        resetStream(*stream, makeErrorCode(NetError::kStreamReset), true);
        payloadFlags_ = 0;
        break;
      case Admission::kBeyondWindow:
        protocolError("data beyond the window");
        return false;
    }
  }
  payloadId_ = id;
  return true;
}

void Engine::onPayload(const unsigned char* data, std::size_t size) {
  if (payloadStream_) receiveInto(*payloadStream_, data, size);
}

void Engine::finishPayload() {
  payloadStream_.reset();
  const std::uint16_t flags = payloadFlags_;
  payloadFlags_ = 0;
  if ((flags & (kFin | kRst)) == 0) return;
  const auto found = streams_.find(payloadId_);
  if (found == streams_.end()) return;
  const auto stream = found->second;  // kept while it may leave the table
  applyStreamFlags(stream, flags);
}

void Engine::applyStreamFlags(const std::shared_ptr<Stream>& stream, std::uint16_t flags) {
  if (flags & kRst) {
    resetStream(*stream, makeErrorCode(NetError::kStreamReset), false);
    return;
  }
  if ((flags & kFin) && !stream->finReceived_) {
    peerFinished(*stream);
    if (stream->finSent_) remove(*stream);
  }
}

std::shared_ptr<Stream> Engine::add(std::uint32_t id) {
  auto stream = maker_.makeStream(id, now_);
  streams_.emplace(id, stream);
  return stream;
}

void Engine::accept(std::uint32_t id) {
  auto stream = add(id);
  emit(kWindowUpdate, kAck, id, 0);
  events_.push_back({Event::Kind::kAccepted, std::move(stream), {}, {}, {}, {}, 0});
}

Engine::Admission Engine::admitPayload(Stream& stream, std::uint32_t length) {
  if (stream.localClosed_ || stream.finReceived_) return Admission::kUnwanted;
  if (length > stream.receiveWindow_) return Admission::kBeyondWindow;
  stream.receiveWindow_ -= length;
  return Admission::kAdmitted;
}

void Engine::receiveInto(Stream& stream, const unsigned char* data, std::size_t size) {
  // The rest of a frame whose stream was closed or reset while it arrived.
  if (stream.reset_ || stream.localClosed_) return;
  if (stream.read_ && stream.received_.empty()) {
    // Straight into the waiting reader's buffer: one copy. The read completes once the parse
    // of this byte stream read ends (or its buffer is full), so that the next frames of the
    // same read join it instead of passing through the receive buffer (a second copy).
    const std::size_t filled = stream.readFilled_;
    const std::size_t take = std::min(size, stream.readMax_ - filled);
    // The buffer keeps a larger size until the read completes: a reused buffer's bytes are
    // overwritten, where shrinking and growing it again would zero them first.
    auto& buffer = stream.read_->getBuffer();
    if (buffer.size() < filled + take) buffer.resize(filled + take);
    std::memcpy(buffer.data() + filled, data, take);
    stream.readFilled_ += take;
    if (filled == 0) filling_.push_back(payloadStream_);
    consumed(stream, take);
    if (stream.readFilled_ == stream.readMax_) completeFilledRead(stream);
    data += take;
    size -= take;
  }
  if (size > 0) {
    stream.received_.append(blocks_, data, size);
    addBuffered(size);
    publish(stream);
  }
}

// ---- reading -----------------------------------------------------------------------------------

void Engine::completeRead(Stream& stream, std::shared_ptr<IAsyncReadHandler> handler,
                          boost::system::error_code error) {
  // The event keeps the stream (its handle runs the handler).
  events_.push_back(
      {Event::Kind::kReadDone, stream.shared_from_this(), std::move(handler), {}, {}, error, 0});
}

void Engine::completeWrite(Stream& stream, std::shared_ptr<IAsyncWriteHandler> handler,
                           boost::system::error_code error) {
  events_.push_back(
      {Event::Kind::kWriteDone, stream.shared_from_this(), {}, std::move(handler), {}, error, 0});
}

void Engine::completeFilledRead(Stream& stream) {
  if (stream.readFilled_ == 0) return;
  stream.read_->getBuffer().resize(stream.readFilled_);
  stream.readFilled_ = 0;
  completeRead(stream, std::move(stream.read_), {});
}

void Engine::read(Stream& stream, std::shared_ptr<IAsyncReadHandler> handler, std::size_t maxBytes,
                  Clock::time_point now) {
  now_ = now;
  if (stream.localClosed_) {
    completeRead(stream, std::move(handler), boost::asio::error::operation_aborted);
  } else if (stream.reset_) {
    completeRead(stream, std::move(handler), stream.failure_);
  } else if (stream.read_) {
    completeRead(stream, std::move(handler), makeErrorCode(NetError::kOperationInProgress));
  } else if (!stream.received_.empty()) {
    deliverBuffered(stream, std::move(handler), maxBytes);
  } else if (stream.finReceived_) {
    // A stream outside the table was reset or has ended both ways, so one of the cases above
    // answers it: only a stream in the table waits for bytes.
    completeRead(stream, std::move(handler), boost::asio::error::eof);
  } else {
    stream.read_ = std::move(handler);
    stream.readMax_ = std::max<std::size_t>(1, maxBytes);
  }
}

void Engine::deliverBuffered(Stream& stream, std::shared_ptr<IAsyncReadHandler> handler,
                             std::size_t maxBytes) {
  const std::size_t take = std::min(std::max<std::size_t>(1, maxBytes), stream.received_.size());
  auto& buffer = handler->getBuffer();
  buffer.resize(take);
  stream.received_.take(blocks_, buffer.data(), take);
  removeBuffered(take);
  publish(stream);
  consumed(stream, take);
  completeRead(stream, std::move(handler), {});
}

void Engine::consumed(Stream& stream, std::size_t bytes) {
  stream.windowCredit_ += static_cast<std::uint32_t>(bytes);
  stream.epochConsumed_ += bytes;
  returnCredit(stream);
}

void Engine::returnCredit(Stream& stream) {
  if (stream.windowCredit_ == 0 || stream.finReceived_ || stream.reset_ || stream.localClosed_) {
    return;
  }
  if (underBufferPressure()) {
    // No growth, and only the credit that keeps a small window open; the rest waits until the
    // buffers have drained.
    stream.epochStart_ = now_;
    stream.epochConsumed_ = 0;
    if (stream.receiveWindow_ >= kPressureWindow / 2) return;
    const std::uint32_t grant =
        std::min(stream.windowCredit_, kPressureWindow - stream.receiveWindow_);
    emit(kWindowUpdate, 0, stream.id_, grant);
    stream.receiveWindow_ += grant;
    stream.windowCredit_ -= grant;
    return;
  }
  if (stream.windowCredit_ < stream.windowSize_ / kWindowUpdateDivisor) return;
  if (stream.epochConsumed_ >= stream.windowSize_) growWindow(stream);
  emit(kWindowUpdate, 0, stream.id_, stream.windowCredit_);
  stream.receiveWindow_ += stream.windowCredit_;
  stream.windowCredit_ = 0;
}

void Engine::growWindow(Stream& stream) {
  // Grows only when the reader took a whole window within about a round trip: then the window
  // is what holds the sender back. A slow reader never gets here in time, so what it leaves
  // buffered stays within the initial window.
  const auto elapsed = now_ - stream.epochStart_;
  stream.epochStart_ = now_;
  stream.epochConsumed_ = 0;
  const std::uint32_t cap = limits_.maxStreamWindow;
  if (stream.windowSize_ >= cap) return;
  const auto sample = roundTrip();
  if (sample == Clock::duration::zero() || elapsed > kGrowthRoundTrips * sample) return;
  const std::uint32_t growth = std::min(stream.windowSize_, cap - stream.windowSize_);
  stream.windowSize_ += growth;
  stream.windowCredit_ += growth;  // granted with this update
}

void Engine::peerFinished(Stream& stream) {
  // The bytes before the FIN go first; the end shows on the next read.
  completeFilledRead(stream);
  stream.finReceived_ = true;
  publish(stream);
  if (stream.read_ && stream.received_.empty()) {
    completeRead(stream, std::move(stream.read_), boost::asio::error::eof);
  }
}

// ---- a stream's program calls ------------------------------------------------------------------

void Engine::write(Stream& stream, std::shared_ptr<IAsyncWriteHandler> handler) {
  boost::system::error_code refusal;
  if (stream.localClosed_) {
    refusal = boost::asio::error::operation_aborted;
  } else if (stream.reset_) {
    refusal = stream.failure_;
  } else if (stream.writeShut_) {
    // A stream outside the table was reset or sent its FIN (closed or shut down), so it is
    // refused above: only a stream in the table queues a write.
    refusal = makeErrorCode(NetError::kWriteShutDown);
  }
  if (!hasQueuedWrites(stream) && (refusal || handler->getBuffer().empty())) {
    completeWrite(stream, std::move(handler), refusal);
    return;
  }
  // A refused or empty write behind queued ones waits for its turn (see stageWrites).
  stream.writes_.push_back({std::move(handler), 0, refusal});
  schedule(stream);
}

void Engine::closeStream(Stream& stream, Clock::time_point now) {
  now_ = now;
  if (stream.localClosed_) return;
  stream.localClosed_ = true;
  publish(stream);
  if (stream.read_) {
    stream.readFilled_ = 0;
    completeRead(stream, std::move(stream.read_), boost::asio::error::operation_aborted);
  }
  releaseReceiveBuffer(stream);
  releaseDataIfFinished(stream);
  // The queued data goes out first, then the FIN.
  if (!stream.removed_ && !stream.reset_ && !stream.finSent_) schedule(stream);
}

void Engine::shutdownWrite(Stream& stream) {
  if (stream.writeShut_ || stream.localClosed_ || stream.reset_) return;
  stream.writeShut_ = true;
  if (!stream.removed_) schedule(stream);
}

void Engine::reset(Stream& stream, Clock::time_point now) {
  now_ = now;
  if (stream.reset_) return;
  resetStream(stream, boost::asio::error::operation_aborted, !stream.removed_);
}

Engine::DataLetGo Engine::setData(Stream& stream, std::shared_ptr<IMultiplexExtensionData> data) {
  DataLetGo out;
  out.old = stream.data_.exchange(std::move(data));
  // The engine marks the stream finished before it takes the data (releaseDataIfFinished), and
  // this stores the data before it looks at the mark: one of the two sees the other's store.
  if (stream.finished_.load()) out.late = stream.data_.exchange(nullptr);
  return out;
}

void Engine::publish(Stream& stream) noexcept {
  const bool open = !stream.localClosed_ && !stream.reset_;
  stream.readable_.store(open && (!stream.finReceived_ || !stream.received_.empty()),
                         std::memory_order_release);
  stream.open_.store(open, std::memory_order_release);
  if (stream.removed_ && !open) stream.finished_.store(true);
}

void Engine::discard(Stream& stream) noexcept { releaseReceiveBuffer(stream); }

void Engine::discarded(std::size_t bytes) noexcept { removeBuffered(bytes); }

// ---- writing -----------------------------------------------------------------------------------

void Engine::emit(std::uint8_t type, std::uint16_t flags, std::uint32_t streamId,
                  std::uint32_t length) {
  FrameWriter(staging_, staged_).control(type, flags, streamId, length);
}

void Engine::schedule(Stream& stream) {
  if (stream.inReadyList_ || !hasStageableData(stream)) return;
  stream.inReadyList_ = true;
  ready_.push_back(stream.shared_from_this());
}

void Engine::stage() {
  if (!running_) return;
  std::size_t budget = staged_ < kMaxStagedBytes ? kMaxStagedBytes - staged_ : 0;
  FrameWriter out(staging_, staged_);
  while (!ready_.empty() && budget > 0) {
    auto stream = std::move(ready_.front());
    ready_.pop_front();
    stream->inReadyList_ = false;
    if (stageStream(*stream, out, budget, kMaxFramePayload)) remove(*stream);
    schedule(*stream);
  }
}

void Engine::takeOutput(quarn::base::SecureBytes& into) {
  staging_.resize(staged_);
  into.swap(staging_);
  staged_ = 0;
}

bool Engine::stageStream(Stream& stream, FrameWriter& out, std::size_t& budget,
                         std::size_t quantum) {
  if (!stream.removed_) stageWrites(stream, out, budget, quantum);
  if (!wantsFin(stream)) return false;
  out.control(kWindowUpdate, kFin, stream.id_, 0);
  stream.finSent_ = true;
  return stream.finReceived_;
}

void Engine::stageWrites(Stream& stream, FrameWriter& out, std::size_t& budget,
                         std::size_t quantum) {
  auto& writes = stream.writes_;
  auto& head = stream.writesHead_;
  while (head < writes.size() && !stream.reset_) {
    auto& pending = writes[head];
    if (pending.carriesData()) {
      if (stream.sendWindow_ == 0 || budget == 0 || quantum == 0) return;
      const auto& bytes = pending.handler->getBuffer();
      const std::size_t size =
          std::min({bytes.size() - pending.offset, static_cast<std::size_t>(stream.sendWindow_),
                    budget, quantum});
      out.data(0, stream.id_, bytes.data() + pending.offset, static_cast<std::uint32_t>(size));
      pending.offset += size;
      stream.sendWindow_ -= static_cast<std::uint32_t>(size);
      budget -= size;
      quantum -= size;
      if (pending.offset < bytes.size()) return;
    }
    completeWrite(stream, std::move(pending.handler), pending.refusal);
    if (++head == writes.size()) {
      writes.clear();
      head = 0;
    }
  }
}

bool Engine::hasStageableData(const Stream& stream) const {
  if (stream.reset_) return false;
  if (hasQueuedWrites(stream)) {
    return stream.sendWindow_ > 0 || !stream.writes_[stream.writesHead_].carriesData();
  }
  return wantsFin(stream);
}

bool Engine::wantsFin(const Stream& stream) const {
  return (stream.writeShut_ || stream.localClosed_) && !stream.finSent_ && !stream.reset_ &&
         !hasQueuedWrites(stream);
}

// ---- streams and the end -----------------------------------------------------------------------

void Engine::remove(Stream& stream) {
  if (!stream.removed_) {
    stream.removed_ = true;
    // Nothing waits on a stream that leaves: it was reset, or has ended both ways.
    stream.read_.reset();
    stream.readFilled_ = 0;
    stream.writes_.clear();
    stream.writesHead_ = 0;
    const auto found = streams_.find(stream.id_);
    if (found != streams_.end() && found->second.get() == &stream) {
      // Kept until the end of this call: the caller may be working on it.
      const auto keep = std::move(found->second);
      streams_.erase(found);
      releaseDataIfFinished(stream);
      // Ended both ways with bytes its reader may still take: if the table held the last
      // reference, its owner's destructor would give the bytes back inside this call, so the
      // table's reference goes to the driver, to be let go after it.
      if (!stream.received_.empty()) {
        events_.push_back({Event::Kind::kLeftHolding, keep, {}, {}, {}, {}, 0});
      }
      return;
    }
  }
  releaseDataIfFinished(stream);
}

void Engine::resetStream(Stream& stream, boost::system::error_code error, bool sendRst) {
  if (sendRst && !stream.reset_) emit(kWindowUpdate, kRst, stream.id_, 0);
  abort(stream, error);
  remove(stream);
}

void Engine::abort(Stream& stream, boost::system::error_code error) {
  // Bytes that arrived before the reset are delivered; the failure shows on the next read.
  completeFilledRead(stream);
  if (!stream.reset_) {
    stream.reset_ = true;
    stream.failure_ = error;
    publish(stream);
  }
  if (stream.read_) completeRead(stream, std::move(stream.read_), error);
  auto& writes = stream.writes_;
  for (std::size_t i = stream.writesHead_; i < writes.size(); ++i) {
    completeWrite(stream, std::move(writes[i].handler),
                  writes[i].refusal ? writes[i].refusal : error);
  }
  writes.clear();
  stream.writesHead_ = 0;
  releaseReceiveBuffer(stream);
}

void Engine::releaseReceiveBuffer(Stream& stream) {
  const std::size_t held = stream.received_.size();
  if (held == 0) return;
  stream.received_.clear(blocks_);
  removeBuffered(held);
  publish(stream);
}

void Engine::releaseDataIfFinished(Stream& stream) {
  publish(stream);
  if (!stream.finished_.load()) return;
  auto data = stream.data_.exchange(nullptr);
  if (!data) return;
  events_.push_back(
      {Event::Kind::kDataReleased, stream.shared_from_this(), {}, {}, std::move(data), {}, 0});
}

void Engine::protocolError(const char* what) {
  Logger::logFormattedMessage(Logger::kWarning,
                              "Multiplexed exchange '%s': protocol violation by the peer (%s)",
                              name_.c_str(), what);
  end(makeErrorCode(NetError::kProtocolError), &kGoAwayProtocolError);
}

void Engine::end(boost::system::error_code reason, const GoAwayCode* goAway) {
  if (!running_) return;
  running_ = false;
  const auto closed = makeErrorCode(NetError::kSessionClosed);
  for (auto& [id, stream] : streams_) {
    abort(*stream, closed);
    stream->removed_ = true;
    releaseDataIfFinished(*stream);
  }
  streams_.clear();
  ready_.clear();
  payloadStream_.reset();
  if (goAway != nullptr) emit(kGoAway, 0, 0, *goAway);
  events_.push_back({Event::Kind::kEnded, {}, {}, {}, {}, reason, goAway != nullptr ? 1u : 0u});
}

// ---- the buffer budget -------------------------------------------------------------------------

void Engine::addBuffered(std::size_t bytes) {
  buffered_ += bytes;
  bufferedPeak_ = std::max(bufferedPeak_, buffered_);
  shared_.add(bytes);
}

void Engine::removeBuffered(std::size_t bytes) {
  const bool wasUnderPressure = underBufferPressure();
  buffered_ -= bytes;
  shared_.remove(bytes);
  if (wasUnderPressure && running_ && !underBufferPressure()) {
    // The buffers have drained: the credit held back goes to the senders now.
    for (auto& [id, stream] : streams_) returnCredit(*stream);
  }
}

bool Engine::underBufferPressure() const {
  return buffered_ >= limits_.maxBufferedBytes / 2 || shared_.isNear();
}

void Engine::enforceBufferBudget() {
  const std::size_t limit = limits_.maxBufferedBytes;
  // Past the context's budget a session gives up its largest streams down to a quarter of its
  // own budget: the sessions that hold the most are the ones that receive the most.
  const auto overBudget = [&] {
    return buffered_ > limit || (shared_.isOver() && buffered_ > limit / 4);
  };
  if (!overBudget()) return;
  std::vector<std::shared_ptr<Stream>> holders;
  for (auto& [id, stream] : streams_) {
    if (!stream->received_.empty()) holders.push_back(stream);
  }
  std::sort(holders.begin(), holders.end(),
            [](const auto& a, const auto& b) { return a->received_.size() > b->received_.size(); });
  for (auto& stream : holders) {
    if (!overBudget()) break;
    Logger::logFormattedMessage(
        Logger::kWarning,
        "Multiplexed exchange '%s': stream %u reset, it held %zu unread bytes of %zu buffered "
        "(budget %zu)",
        name_.c_str(), static_cast<unsigned>(stream->id_), stream->received_.size(), buffered_,
        limit);
    resetStream(*stream, makeErrorCode(NetError::kBufferBudgetExceeded), true);
  }
}

Clock::duration Engine::roundTrip() {
  if (running_ && !roundTripPingPending_ &&
      (roundTrip_ == Clock::duration::zero() || now_ - roundTripMeasured_ > kRoundTripMaxAge)) {
    roundTripPingPending_ = true;
    roundTripPingSent_ = now_;
    roundTripPingValue_ = nextPingValue_++;
    emit(kPing, kSyn, 0, roundTripPingValue_);
  }
  return roundTrip_;
}

}  // namespace quarn::io::yamux
