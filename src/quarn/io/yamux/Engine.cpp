#include "quarn/io/yamux/Engine.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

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

Engine::Engine(std::string name, Role role, const Limits& limits, BufferBudget& shared)
    : name_(std::move(name)),
      role_(role),
      limits_(limits),
      shared_(shared),
      blocks_(kPooledBlocks) {}

Engine::~Engine() {
  for (auto& [serial, stream] : states_) stream.received.clear(blocks_);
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
  for (const auto serial : filling_) {
    if (auto* stream = find(serial)) completeFilledRead(*stream);
  }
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

StreamKey Engine::open(Clock::time_point now) {
  now_ = now;
  if (role_ != Role::kClient) {
    throw quarn::exception::IllegalStateException(
        "only the client side of a multiplexed exchange opens extensions");
  }
  if (!running_) {
    throw quarn::exception::IllegalStateException("multiplexed exchange is not running");
  }
  if (byId_.size() >= limits_.maxOpenStreams || nextStreamId_ > 0xfffffffdu) {
    throw quarn::exception::IllegalStateException("too many extensions on multiplexed exchange");
  }
  const std::uint32_t id = nextStreamId_;
  nextStreamId_ += 2;
  auto& stream = add(id);
  emit(kWindowUpdate, kSyn, id, 0);
  return keyOf(stream);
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
  for (auto& [id, stream] : byId_) {
    if (!stream->reset) emit(kWindowUpdate, kRst, id, 0);
  }
  end({}, &kGoAwayNormal);
}

void Engine::fail(boost::system::error_code reason) { end(reason, nullptr); }

void Engine::drop(std::vector<std::shared_ptr<void>>& out) {
  if (!running_) return;
  running_ = false;
  // Nothing is called any more: the streams fail from now on, and what may hold their handles
  // goes to the caller.
  const auto closed = makeErrorCode(NetError::kSessionClosed);
  for (auto& [serial, stream] : states_) {
    if (stream.read) out.push_back(std::move(stream.read));
    for (std::size_t i = stream.writesHead; i < stream.writes.size(); ++i) {
      out.push_back(std::move(stream.writes[i].handler));
    }
    stream.writes.clear();
    stream.writesHead = 0;
    stream.readFilled = 0;
    if (!stream.reset) {
      stream.reset = true;
      stream.failure = closed;
    }
    releaseReceiveBuffer(stream);
    stream.removed = true;
  }
  byId_.clear();
  std::erase_if(states_, [](const auto& entry) { return entry.second.released; });
  ready_.clear();
  filling_.clear();
  payloadStream_ = nullptr;
  for (auto& event : events_) {
    if (event.read) out.push_back(std::move(event.read));
    if (event.write) out.push_back(std::move(event.write));
  }
  events_.clear();
}

std::vector<StreamKey> Engine::openStreams() const {
  std::vector<StreamKey> open;
  open.reserve(byId_.size());
  for (const auto& [id, stream] : byId_) {
    if (!stream->localClosed && !stream->reset) open.push_back(keyOf(*stream));
  }
  return open;
}

Engine::Stream* Engine::find(std::uint64_t serial) noexcept {
  const auto found = states_.find(serial);
  return found != states_.end() ? &found->second : nullptr;
}

Engine::Stream& Engine::state(StreamKey key) {
  const auto found = states_.find(key.serial);
  if (found == states_.end()) {
    throw quarn::exception::IllegalStateException("multiplexed stream state already released");
  }
  return found->second;
}

const Engine::Stream& Engine::state(StreamKey key) const {
  return const_cast<Engine*>(this)->state(key);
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
        Event event{Event::Kind::kPingAnswered, {}, {}, {}, {}, header.length};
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
      if (byId_.count(id) != 0) {
        protocolError("duplicate SYN");
        return false;
      }
      if (peerGoAway_ || byId_.size() >= limits_.maxOpenStreams) {
        emit(kWindowUpdate, kRst, id, 0);
      } else {
        accept(id);
      }
    } else if (byId_.count(id) == 0) {
      emit(kWindowUpdate, kRst, id, 0);  // the gateway opens none
    }
  }
  const auto found = byId_.find(id);
  Stream* const stream = found != byId_.end() ? found->second : nullptr;

  if (header.type == kWindowUpdate) {
    if (stream) {
      const std::uint64_t window = std::uint64_t{stream->sendWindow} + header.length;
      stream->sendWindow = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(window, std::numeric_limits<std::uint32_t>::max()));
      schedule(*stream);
      applyStreamFlags(*stream, header.flags);
    }
    return true;
  }

  payloadFlags_ = header.flags;
  payloadStream_ = nullptr;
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
  payloadStream_ = nullptr;
  const std::uint16_t flags = payloadFlags_;
  payloadFlags_ = 0;
  if ((flags & (kFin | kRst)) == 0) return;
  const auto found = byId_.find(payloadId_);
  if (found == byId_.end()) return;
  applyStreamFlags(*found->second, flags);
}

// The stream may leave the table (and its state go): nothing uses it afterwards.
void Engine::applyStreamFlags(Stream& stream, std::uint16_t flags) {
  if (flags & kRst) {
    resetStream(stream, makeErrorCode(NetError::kStreamReset), false);
    return;
  }
  if ((flags & kFin) && !stream.finReceived) {
    peerFinished(stream);
    if (stream.finSent) remove(stream);
  }
}

Engine::Stream& Engine::add(std::uint32_t id) {
  const std::uint64_t serial = nextSerial_++;
  auto& stream = states_
                     .emplace(std::piecewise_construct, std::forward_as_tuple(serial),
                              std::forward_as_tuple(id, serial, now_))
                     .first->second;
  stream.published = kStreamOpen | kStreamReadable;
  byId_.emplace(id, &stream);
  return stream;
}

void Engine::accept(std::uint32_t id) {
  const auto& stream = add(id);
  emit(kWindowUpdate, kAck, id, 0);
  events_.push_back({Event::Kind::kAccepted, keyOf(stream), {}, {}, {}, 0});
}

Engine::Admission Engine::admitPayload(Stream& stream, std::uint32_t length) {
  if (stream.localClosed || stream.finReceived) return Admission::kUnwanted;
  if (length > stream.receiveWindow) return Admission::kBeyondWindow;
  stream.receiveWindow -= length;
  return Admission::kAdmitted;
}

void Engine::receiveInto(Stream& stream, const unsigned char* data, std::size_t size) {
  // The rest of a frame whose stream was closed or reset while it arrived.
  if (stream.reset || stream.localClosed) return;
  if (stream.read && stream.received.empty()) {
    // Straight into the waiting reader's buffer: one copy. The read completes once the parse
    // of this byte stream read ends (or its buffer is full), so that the next frames of the
    // same read join it instead of passing through the receive buffer (a second copy).
    const std::size_t filled = stream.readFilled;
    const std::size_t take = std::min(size, stream.readMax - filled);
    // The buffer keeps a larger size until the read completes: a reused buffer's bytes are
    // overwritten, where shrinking and growing it again would zero them first.
    auto& buffer = stream.read->getBuffer();
    if (buffer.size() < filled + take) buffer.resize(filled + take);
    std::memcpy(buffer.data() + filled, data, take);
    stream.readFilled += take;
    if (filled == 0) filling_.push_back(stream.serial);
    consumed(stream, take);
    if (stream.readFilled == stream.readMax) completeFilledRead(stream);
    data += take;
    size -= take;
  }
  if (size > 0) {
    stream.received.append(blocks_, data, size);
    addBuffered(size);
    publish(stream);
  }
}

// ---- reading -----------------------------------------------------------------------------------

void Engine::completeRead(Stream& stream, std::shared_ptr<IAsyncReadHandler> handler,
                          boost::system::error_code error) {
  events_.push_back({Event::Kind::kReadDone, keyOf(stream), std::move(handler), {}, error, 0});
}

void Engine::completeWrite(Stream& stream, std::shared_ptr<IAsyncWriteHandler> handler,
                           boost::system::error_code error) {
  events_.push_back({Event::Kind::kWriteDone, keyOf(stream), {}, std::move(handler), error, 0});
}

void Engine::completeFilledRead(Stream& stream) {
  if (stream.readFilled == 0) return;
  stream.read->getBuffer().resize(stream.readFilled);
  stream.readFilled = 0;
  completeRead(stream, std::move(stream.read), {});
}

void Engine::read(StreamKey key, std::shared_ptr<IAsyncReadHandler> handler, std::size_t maxBytes,
                  Clock::time_point now) {
  now_ = now;
  auto& stream = state(key);
  if (stream.localClosed) {
    completeRead(stream, std::move(handler), boost::asio::error::operation_aborted);
  } else if (stream.reset) {
    completeRead(stream, std::move(handler), stream.failure);
  } else if (stream.read) {
    completeRead(stream, std::move(handler), makeErrorCode(NetError::kOperationInProgress));
  } else if (!stream.received.empty()) {
    deliverBuffered(stream, std::move(handler), maxBytes);
  } else if (stream.finReceived) {
    // A stream outside the table was reset or has ended both ways, so one of the cases above
    // answers it: only a stream in the table waits for bytes.
    completeRead(stream, std::move(handler), boost::asio::error::eof);
  } else {
    stream.read = std::move(handler);
    stream.readMax = std::max<std::size_t>(1, maxBytes);
  }
}

void Engine::deliverBuffered(Stream& stream, std::shared_ptr<IAsyncReadHandler> handler,
                             std::size_t maxBytes) {
  const std::size_t take = std::min(std::max<std::size_t>(1, maxBytes), stream.received.size());
  auto& buffer = handler->getBuffer();
  buffer.resize(take);
  stream.received.take(blocks_, buffer.data(), take);
  removeBuffered(take);
  publish(stream);
  consumed(stream, take);
  completeRead(stream, std::move(handler), {});
}

void Engine::consumed(Stream& stream, std::size_t bytes) {
  stream.windowCredit += static_cast<std::uint32_t>(bytes);
  stream.epochConsumed += bytes;
  returnCredit(stream);
}

void Engine::returnCredit(Stream& stream) {
  if (stream.windowCredit == 0 || stream.finReceived || stream.reset || stream.localClosed) {
    return;
  }
  if (underBufferPressure()) {
    // No growth, and only the credit that keeps a small window open; the rest waits until the
    // buffers have drained.
    stream.epochStart = now_;
    stream.epochConsumed = 0;
    if (stream.receiveWindow >= kPressureWindow / 2) return;
    const std::uint32_t grant =
        std::min(stream.windowCredit, kPressureWindow - stream.receiveWindow);
    emit(kWindowUpdate, 0, stream.id, grant);
    stream.receiveWindow += grant;
    stream.windowCredit -= grant;
    return;
  }
  if (stream.windowCredit < stream.windowSize / kWindowUpdateDivisor) return;
  if (stream.epochConsumed >= stream.windowSize) growWindow(stream);
  emit(kWindowUpdate, 0, stream.id, stream.windowCredit);
  stream.receiveWindow += stream.windowCredit;
  stream.windowCredit = 0;
}

void Engine::growWindow(Stream& stream) {
  // Grows only when the reader took a whole window within about a round trip: then the window
  // is what holds the sender back. A slow reader never gets here in time, so what it leaves
  // buffered stays within the initial window.
  const auto elapsed = now_ - stream.epochStart;
  stream.epochStart = now_;
  stream.epochConsumed = 0;
  const std::uint32_t cap = limits_.maxStreamWindow;
  if (stream.windowSize >= cap) return;
  const auto sample = roundTrip();
  if (sample == Clock::duration::zero() || elapsed > kGrowthRoundTrips * sample) return;
  const std::uint32_t growth = std::min(stream.windowSize, cap - stream.windowSize);
  stream.windowSize += growth;
  stream.windowCredit += growth;  // granted with this update
}

void Engine::peerFinished(Stream& stream) {
  // The bytes before the FIN go first; the end shows on the next read.
  completeFilledRead(stream);
  stream.finReceived = true;
  publish(stream);
  if (stream.read && stream.received.empty()) {
    completeRead(stream, std::move(stream.read), boost::asio::error::eof);
  }
}

// ---- a stream's program calls ------------------------------------------------------------------

void Engine::write(StreamKey key, std::shared_ptr<IAsyncWriteHandler> handler) {
  auto& stream = state(key);
  boost::system::error_code refusal;
  if (stream.localClosed) {
    refusal = boost::asio::error::operation_aborted;
  } else if (stream.reset) {
    refusal = stream.failure;
  } else if (stream.writeShut) {
    // A stream outside the table was reset or sent its FIN (closed or shut down), so it is
    // refused above: only a stream in the table queues a write.
    refusal = makeErrorCode(NetError::kWriteShutDown);
  }
  if (!hasQueuedWrites(stream) && (refusal || handler->getBuffer().empty())) {
    completeWrite(stream, std::move(handler), refusal);
    return;
  }
  // A refused or empty write behind queued ones waits for its turn (see stageWrites).
  stream.writes.push_back({std::move(handler), 0, refusal});
  schedule(stream);
}

void Engine::closeStream(StreamKey key, Clock::time_point now) {
  now_ = now;
  auto& stream = state(key);
  if (stream.localClosed) return;
  stream.localClosed = true;
  publish(stream);
  if (stream.read) {
    stream.readFilled = 0;
    completeRead(stream, std::move(stream.read), boost::asio::error::operation_aborted);
  }
  releaseReceiveBuffer(stream);
  publish(stream);
  // The queued data goes out first, then the FIN.
  if (!stream.removed && !stream.reset && !stream.finSent) schedule(stream);
}

void Engine::shutdownWrite(StreamKey key) {
  auto& stream = state(key);
  if (stream.writeShut || stream.localClosed || stream.reset) return;
  stream.writeShut = true;
  if (!stream.removed) schedule(stream);
}

void Engine::reset(StreamKey key, Clock::time_point now) {
  now_ = now;
  auto& stream = state(key);
  if (stream.reset) return;
  resetStream(stream, boost::asio::error::operation_aborted, !stream.removed);
}

void Engine::release(StreamKey key) {
  auto* stream = find(key.serial);
  if (stream == nullptr) return;
  stream->released = true;
  if (stream->removed) forget(*stream);
}

std::uint32_t Engine::receiveWindow(StreamKey key) const { return state(key).receiveWindow; }

std::uint32_t Engine::sendWindow(StreamKey key) const { return state(key).sendWindow; }

bool Engine::isEnded(StreamKey key) const {
  const auto& stream = state(key);
  return stream.reset || stream.removed;
}

void Engine::publish(Stream& stream) {
  const bool open = !stream.localClosed && !stream.reset;
  std::uint8_t flags = 0;
  if (open) flags |= kStreamOpen;
  if (open && (!stream.finReceived || !stream.received.empty())) flags |= kStreamReadable;
  if (stream.removed) flags |= kStreamLeft;
  if (stream.removed && !open) flags |= kStreamFinished;
  if (flags == stream.published) return;
  stream.published = flags;
  events_.push_back({Event::Kind::kChanged, keyOf(stream), {}, {}, {}, flags});
}

// ---- writing -----------------------------------------------------------------------------------

void Engine::emit(std::uint8_t type, std::uint16_t flags, std::uint32_t streamId,
                  std::uint32_t length) {
  FrameWriter(staging_, staged_).control(type, flags, streamId, length);
}

void Engine::schedule(Stream& stream) {
  if (stream.inReadyList || !hasStageableData(stream)) return;
  stream.inReadyList = true;
  ready_.push_back(stream.serial);
}

void Engine::stage() {
  if (!running_) return;
  std::size_t budget = staged_ < kMaxStagedBytes ? kMaxStagedBytes - staged_ : 0;
  FrameWriter out(staging_, staged_);
  while (!ready_.empty() && budget > 0) {
    auto* const stream = find(ready_.front());
    ready_.pop_front();
    if (stream == nullptr) continue;
    stream->inReadyList = false;
    if (stageStream(*stream, out, budget, kMaxFramePayload)) {
      remove(*stream);  // the state may be gone
      continue;
    }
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
  if (!stream.removed) stageWrites(stream, out, budget, quantum);
  if (!wantsFin(stream)) return false;
  out.control(kWindowUpdate, kFin, stream.id, 0);
  stream.finSent = true;
  return stream.finReceived;
}

void Engine::stageWrites(Stream& stream, FrameWriter& out, std::size_t& budget,
                         std::size_t quantum) {
  auto& writes = stream.writes;
  auto& head = stream.writesHead;
  while (head < writes.size() && !stream.reset) {
    auto& pending = writes[head];
    if (pending.carriesData()) {
      if (stream.sendWindow == 0 || budget == 0 || quantum == 0) return;
      const auto& bytes = pending.handler->getBuffer();
      const std::size_t size =
          std::min({bytes.size() - pending.offset, static_cast<std::size_t>(stream.sendWindow),
                    budget, quantum});
      out.data(0, stream.id, bytes.data() + pending.offset, static_cast<std::uint32_t>(size));
      pending.offset += size;
      stream.sendWindow -= static_cast<std::uint32_t>(size);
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
  if (stream.reset) return false;
  if (hasQueuedWrites(stream)) {
    return stream.sendWindow > 0 || !stream.writes[stream.writesHead].carriesData();
  }
  return wantsFin(stream);
}

bool Engine::wantsFin(const Stream& stream) const {
  return (stream.writeShut || stream.localClosed) && !stream.finSent && !stream.reset &&
         !hasQueuedWrites(stream);
}

// ---- streams and the end -----------------------------------------------------------------------

void Engine::remove(Stream& stream) {
  if (stream.removed) return;
  stream.removed = true;
  // Nothing waits on a stream that leaves: it was reset, or has ended both ways.
  stream.read.reset();
  stream.readFilled = 0;
  stream.writes.clear();
  stream.writesHead = 0;
  byId_.erase(stream.id);
  publish(stream);
  if (stream.released) forget(stream);
}

void Engine::forget(Stream& stream) {
  releaseReceiveBuffer(stream);
  if (payloadStream_ == &stream) payloadStream_ = nullptr;
  states_.erase(stream.serial);
}

void Engine::resetStream(Stream& stream, boost::system::error_code error, bool sendRst) {
  if (sendRst && !stream.reset) emit(kWindowUpdate, kRst, stream.id, 0);
  abort(stream, error);
  if (stream.removed) {
    publish(stream);
  } else {
    remove(stream);  // the state may be gone
  }
}

void Engine::abort(Stream& stream, boost::system::error_code error) {
  // Bytes that arrived before the reset are delivered; the failure shows on the next read.
  completeFilledRead(stream);
  if (!stream.reset) {
    stream.reset = true;
    stream.failure = error;
    publish(stream);
  }
  if (stream.read) completeRead(stream, std::move(stream.read), error);
  auto& writes = stream.writes;
  for (std::size_t i = stream.writesHead; i < writes.size(); ++i) {
    completeWrite(stream, std::move(writes[i].handler),
                  writes[i].refusal ? writes[i].refusal : error);
  }
  writes.clear();
  stream.writesHead = 0;
  releaseReceiveBuffer(stream);
}

void Engine::releaseReceiveBuffer(Stream& stream) {
  const std::size_t held = stream.received.size();
  if (held == 0) return;
  stream.received.clear(blocks_);
  removeBuffered(held);
  publish(stream);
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
  // Every stream leaves the protocol; a state whose handle has gone goes with it.
  std::vector<Stream*> leaving;
  leaving.reserve(byId_.size());
  for (auto& [id, stream] : byId_) leaving.push_back(stream);
  for (auto* stream : leaving) {
    abort(*stream, closed);
    remove(*stream);
  }
  ready_.clear();
  payloadStream_ = nullptr;
  if (goAway != nullptr) emit(kGoAway, 0, 0, *goAway);
  events_.push_back({Event::Kind::kEnded, {}, {}, {}, reason, goAway != nullptr ? 1u : 0u});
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
    for (auto& [id, stream] : byId_) returnCredit(*stream);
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
  std::vector<Stream*> holders;
  for (auto& [id, stream] : byId_) {
    if (!stream->received.empty()) holders.push_back(stream);
  }
  std::sort(holders.begin(), holders.end(),
            [](const auto& a, const auto& b) { return a->received.size() > b->received.size(); });
  for (auto& stream : holders) {
    if (!overBudget()) break;
    Logger::logFormattedMessage(
        Logger::kWarning,
        "Multiplexed exchange '%s': stream %u reset, it held %zu unread bytes of %zu buffered "
        "(budget %zu)",
        name_.c_str(), static_cast<unsigned>(stream->id), stream->received.size(), buffered_,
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
