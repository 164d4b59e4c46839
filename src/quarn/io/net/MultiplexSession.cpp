#include "quarn/io/net/MultiplexSession.h"

#include <algorithm>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <cstring>
#include <limits>
#include <vector>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/ContinuationQueue.h"
#include "quarn/io/net/HandlerCall.h"
#include "quarn/io/net/IDirectReadHandler.h"
#include "quarn/io/net/MultiplexStream.h"
#include "quarn/io/net/NetError.h"
#include "quarn/io/net/StrandedStream.h"
#include "quarn/io/net/YamuxFrameWriter.h"
#include "quarn/logging/Logger.h"

namespace quarn::io {
namespace {

using quarn::logging::Logger;

// Reads of the byte stream: small while traffic is light (an idle session keeps little memory),
// large once a read fills its buffer.
constexpr std::size_t kSmallReadBytes = 16 * 1024;
constexpr std::size_t kLargeReadBytes = 256 * 1024;
// Short reads in a row after which the session takes traffic to have gone quiet. (A byte stream
// that gives buffers back while it waits, as the TLS stream does, frees it sooner.)
constexpr int kQuietShortReads = 2;
// Data staged for the next write at most; control frames may exceed it.
constexpr std::size_t kMaxStagedBytes = 256 * 1024;
// Output waiting for the byte stream beyond which the peer is not read until it drains.
constexpr std::size_t kMaxPendingOutputBytes = 2 * kMaxStagedBytes;
// A stream's share of the staging area per round-robin turn, and the largest data frame.
constexpr std::size_t kMaxFramePayload = 64 * 1024;
// A write buffer this large is released after use instead of kept.
constexpr std::size_t kMaxKeptWriteBuffer = 1024 * 1024;
// How long the last frames (resets, go away) may take before the byte stream is closed anyway.
constexpr std::chrono::seconds kCloseGrace{5};
// A round trip sample older than this is renewed when a stream next asks for it.
constexpr std::chrono::seconds kRoundTripMaxAge{2};

constexpr yamux::GoAwayCode kGoAwayNormal = yamux::kNormal;
constexpr yamux::GoAwayCode kGoAwayProtocolError = yamux::kProtocolError;

AsioIOContext::Strand flushStrandFor(AsioIOContext& context, const IAsyncStream* stream) {
  if (const auto* stranded = dynamic_cast<const StrandedStream*>(stream)) {
    return stranded->getStrand();
  }
  return context.makeStrand();
}

}  // namespace

// A running session with the program handlers that wait on it: owned by the byte stream's
// pending operations only (see the header). Guarded by the session's mutex.
class MultiplexSession::Run final : public std::enable_shared_from_this<Run> {
 public:
  Run(std::shared_ptr<MultiplexSession> owner, CloseCallback callback)
      : session(std::move(owner)), closeCallback(std::move(callback)) {}

  // Normally the session has ended and handed every handler on before its last operation
  // completed. Otherwise the context dropped the pending operations uncalled: the session ends
  // with them, and the handlers held here go uncalled.
  ~Run() {
    std::vector<std::shared_ptr<void>> released;
    {
      const LayerLock lock(session->mutex_);
      session->runDroppedLocked(released);
    }
  }

  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Declared first: the handlers below go before the session does.
  const std::shared_ptr<MultiplexSession> session;
  CloseCallback closeCallback;
  std::unordered_map<std::uint32_t, PingCallback> pings;
  // The pending operations of the streams in the session's table, by stream id.
  std::unordered_map<std::uint32_t, MultiplexStream::Operations> operations;
};

// The handlers of the byte stream's operations: each owns the run while its operation is
// pending (a running session lives through them), the buffers stay with the session.
class MultiplexSession::Reader final : public IAsyncReadHandler, public IDirectReadHandler {
 public:
  explicit Reader(std::shared_ptr<Run> run) : run_(std::move(run)) {}
  void readCompleted(const ErrorCode& error) override {
    run_->session->onRead(run_, error.getErrorCode());
  }
  quarn::base::SecureBytes& getBuffer() override { return run_->session->readBuffer_; }
  quarn::base::WipedBuffer& getDirectBuffer() override { return run_->session->readDirect_; }

 private:
  const std::shared_ptr<Run> run_;
};

class MultiplexSession::Writer final : public IAsyncWriteHandler {
 public:
  explicit Writer(std::shared_ptr<Run> run) : run_(std::move(run)) {}
  void writeCompleted(const ErrorCode& error) override {
    run_->session->onWritten(run_, error.getErrorCode());
  }
  quarn::base::SecureBytes& getBuffer() override { return run_->session->writeBuffer_; }

 private:
  const std::shared_ptr<Run> run_;
};

MultiplexSession::MultiplexSession(AsioIOContext& context, std::string name,
                                   std::shared_ptr<IAsyncMessageStream> messageStream, Role role,
                                   std::shared_ptr<IAsyncMultiplexClientConnectionHandler> handler,
                                   const MultiplexSettings& settings)
    : context_(context),
      count_(context, AsioIOContext::ObjectKind::kExchange),
      name_(std::move(name)),
      role_(role),
      settings_(settings),
      messageStream_(std::move(messageStream)),
      stream_(messageStream_->getStream()),
      handler_(std::move(handler)),
      flushStrand_(flushStrandFor(context, stream_.get())),
      core_(std::make_shared<MultiplexCore>(context)),
      mutex_(core_->mutex),
      readSize_(kSmallReadBytes) {
  if (!stream_) {
    throw quarn::exception::IllegalArgumentException("message stream has no byte stream");
  }
  core_->session = this;
}

MultiplexSession::~MultiplexSession() {
  // The run (which held this session) is gone, and with it every stream of the table: streams
  // that program code keeps find no session from now on.
  const LayerLock lock(mutex_);
  core_->session = nullptr;
}

// ---- program interface -------------------------------------------------------------------------

void MultiplexSession::start() {
  const LayerLock lock(mutex_);
  if (state_ != State::kCreated) {
    throw quarn::exception::IllegalStateException("multiplexed exchange already started");
  }
  state_ = State::kRunning;
  auto run = std::make_shared<Run>(shared_from_this(), std::move(closeCallback_));
  closeCallback_ = nullptr;
  run_ = run.get();
  startReadLocked(std::move(run));
}

bool MultiplexSession::isAlive() const {
  const LayerLock lock(mutex_);
  return state_ == State::kRunning;
}

void MultiplexSession::close() {
  const LayerLock lock(mutex_);
  if (state_ == State::kCreated) {
    state_ = State::kEnded;
    closeCallback_ = nullptr;  // never called for a session that never ran; it may hold it
    closeByteStreamLocked();
    return;
  }
  if (state_ != State::kRunning) return;
  // What the program wrote before (a flush hop may still be on its way) goes out first.
  stageLocked();
  postCompletedLocked();
  for (auto& [id, stream] : streams_) {
    if (!stream->reset_) emitLocked(yamux::kWindowUpdate, yamux::kRst, id, 0);
  }
  endLocked({}, &kGoAwayNormal);
}

std::size_t MultiplexSession::closeExtensions(const ExtensionPredicate& predicate) {
  std::vector<std::shared_ptr<MultiplexStream>> candidates;
  {
    const LayerLock lock(mutex_);
    candidates.reserve(streams_.size());
    for (auto& [id, stream] : streams_) {
      if (!stream->localClosed_ && !stream->reset_) candidates.push_back(stream);
    }
  }
  std::size_t closed = 0;
  for (auto& stream : candidates) {
    const std::shared_ptr<IMultiplexExtension> extension = stream;
    if (predicate(extension)) {
      stream->close();
      ++closed;
    }
  }
  return closed;
}

void MultiplexSession::setCloseCallback(CloseCallback callback) {
  const LayerLock lock(mutex_);
  // Once the session has ended the callback would never be called: it is not kept.
  if (state_ == State::kCreated) {
    closeCallback_ = std::move(callback);
  } else if (state_ == State::kRunning) {
    run_->closeCallback = std::move(callback);
  }
}

std::shared_ptr<IMultiplexExtension> MultiplexSession::openExtension() {
  ProgramFlush flush;
  const LayerLock lock(mutex_);
  if (role_ != Role::kClient) {
    throw quarn::exception::IllegalStateException(
        "only the client side of a multiplexed exchange opens extensions");
  }
  if (state_ != State::kRunning) {
    throw quarn::exception::IllegalStateException("multiplexed exchange is not running");
  }
  if (streams_.size() >= settings_.maxOpenStreams || nextStreamId_ > 0xfffffffdu) {
    throw quarn::exception::IllegalStateException("too many extensions on multiplexed exchange");
  }
  const std::uint32_t id = nextStreamId_;
  nextStreamId_ += 2;
  auto stream = addStreamLocked(id);
  emitLocked(yamux::kWindowUpdate, yamux::kSyn, id, 0);
  flushForProgramLocked(flush);
  return stream;
}

template <typename Callback>
void MultiplexSession::postCallback(Callback callback) {
  auto& context = context_.getAsioContext();
  boost::asio::post(context, ContinuationQueue::bind(context.get_executor(), std::move(callback)));
}

void MultiplexSession::ping(PingCallback callback) {
  ProgramFlush flush;
  const LayerLock lock(mutex_);
  if (state_ != State::kRunning) {
    postCallback([callback = std::move(callback)] {
      callHandler("a ping callback", [&] { callback(makeErrorCode(NetError::kSessionClosed)); });
    });
    return;
  }
  const std::uint32_t value = nextPingValue_++;
  run_->pings[value] = std::move(callback);
  emitLocked(yamux::kPing, yamux::kSyn, 0, value);
  flushForProgramLocked(flush);
}

std::size_t MultiplexSession::getExtensionCount() const {
  const LayerLock lock(mutex_);
  return streams_.size();
}

// ---- reading and parsing -----------------------------------------------------------------------

void MultiplexSession::startReadLocked(std::shared_ptr<Run> run) {
  reading_ = true;
  stream_->read(readSize_, std::make_shared<Reader>(std::move(run)));
}

void MultiplexSession::onRead(const std::shared_ptr<Run>& run,
                              const boost::system::error_code& error) {
  const LayerLock lock(mutex_);
  reading_ = false;
  // The bytes are in whichever buffer the byte stream used; the direct one is emptied (its
  // memory kept) so that the next read shows again which one it used.
  const bool direct = !readDirect_.empty();
  const unsigned char* const bytes = direct ? readDirect_.data() : readBuffer_.data();
  const std::size_t size = direct ? readDirect_.size() : readBuffer_.size();
  readDirect_.resize(0);
  if (state_ != State::kRunning) return;
  if (error) {
    endLocked(error, nullptr);
    return;
  }
  if (!parseLocked(bytes, size)) return;
  enforceBufferBudgetLocked();
  shortReads_ = static_cast<std::uint8_t>(
      size < kSmallReadBytes / 2 ? std::min(shortReads_ + 1, kQuietShortReads) : 0);
  if (size == readSize_) {
    readSize_ = kLargeReadBytes;
  } else if (readSize_ == kLargeReadBytes && shortReads_ >= kQuietShortReads) {
    // Traffic went quiet: give the large buffer back. One short read does not show it (a
    // bulk sender's bytes often arrive in a short piece between full ones), and freeing and
    // growing the buffer again would zero it each time.
    readSize_ = kSmallReadBytes;
    readBuffer_ = quarn::base::SecureBytes();
    readDirect_.release();
  }
  if (state_ != State::kRunning) return;
  if (staged_ > kMaxPendingOutputBytes) {
    // The peer sends (pings, streams to refuse) faster than it reads the answers: read no more
    // until they are out.
    readPaused_ = true;
    return;
  }
  startReadLocked(run);
}

// What the frame parser finds goes to the session (its mutex held).
class MultiplexSession::Frames final : public yamux::FrameSink {
 public:
  explicit Frames(MultiplexSession& session) : session_(session) {}
  bool onFrame(const yamux::Header& header) override {
    return session_.handleHeaderLocked(header);
  }
  void onPayload(const unsigned char* data, std::size_t size) override {
    if (session_.payloadStream_) session_.payloadStream_->receiveLocked(data, size);
  }
  bool onPayloadEnd() override {
    session_.finishPayloadLocked();
    return session_.state_ == State::kRunning;
  }

 private:
  MultiplexSession& session_;
};

bool MultiplexSession::parseLocked(const unsigned char* data, std::size_t size) {
  Frames frames(*this);
  const auto result = parser_.parse(data, size, frames);
  // What this read brought for each waiting reader goes to it as one read, before anything
  // that follows (a violation ends the streams with errors on their next reads).
  for (const auto& stream : filling_) stream->completeFilledReadLocked();
  filling_.clear();
  if (result.error != yamux::ParseError::kNone) {
    protocolErrorLocked(yamux::describe(result.error));
    return false;
  }
  flushLocked();
  return state_ == State::kRunning;
}

bool MultiplexSession::handleHeaderLocked(const yamux::Header& header) {
  switch (header.type) {
    case yamux::kData:
    case yamux::kWindowUpdate:
      return handleStreamFrameLocked(header);
    case yamux::kPing:
      if (header.flags & yamux::kSyn) {
        emitLocked(yamux::kPing, yamux::kAck, 0, header.length);
      } else if (header.flags & yamux::kAck) {
        if (roundTripPingPending_ && header.length == roundTripPingValue_) {
          roundTripPingPending_ = false;
          roundTripMeasured_ = Clock::now();
          roundTrip_ = std::max<Clock::duration>(roundTripMeasured_ - roundTripPingSent_,
                                                 std::chrono::microseconds(1));
          return true;
        }
        auto& pings = run_->pings;
        const auto found = pings.find(header.length);
        if (found != pings.end()) {
          postCallback([callback = std::move(found->second)] {
            callHandler("a ping callback", [&] { callback(ErrorCode()); });
          });
          pings.erase(found);
        }
      }
      return true;
    case yamux::kGoAway:
      peerGoAway_ = true;
      if (header.length == yamux::kNormal) return true;  // open streams may finish
      Logger::logFormattedMessage(Logger::kWarning,
                                  "Multiplexed exchange '%s': peer went away with code %u",
                                  name_.c_str(), static_cast<unsigned>(header.length));
      endLocked(makeErrorCode(NetError::kSessionClosed), nullptr);
      return false;
  }
  return true;  // the parser lets no other type through
}

bool MultiplexSession::handleStreamFrameLocked(const yamux::Header& header) {
  const std::uint32_t id = header.streamId;
  if (id == 0) {
    protocolErrorLocked("stream frame on the session id");
    return false;
  }
  if (header.flags & yamux::kSyn) {
    if (role_ == Role::kGateway) {
      if (id % 2 == 0) {
        protocolErrorLocked("even stream id");
        return false;
      }
      // Clients open streams from many threads, so their SYNs may arrive out of id order;
      // only an id that is open right now is a duplicate.
      if (streams_.count(id) != 0) {
        protocolErrorLocked("duplicate SYN");
        return false;
      }
      if (peerGoAway_ || streams_.size() >= settings_.maxOpenStreams) {
        emitLocked(yamux::kWindowUpdate, yamux::kRst, id, 0);
      } else {
        acceptStreamLocked(id);
      }
    } else if (streams_.count(id) == 0) {
      emitLocked(yamux::kWindowUpdate, yamux::kRst, id, 0);  // the gateway opens none
    }
  }
  const auto found = streams_.find(id);
  std::shared_ptr<MultiplexStream> stream = found != streams_.end() ? found->second : nullptr;

  if (header.type == yamux::kWindowUpdate) {
    if (stream) {
      stream->addSendWindowLocked(header.length);
      scheduleLocked(stream);
      applyStreamFlagsLocked(stream, header.flags);
    }
    return true;
  }

  payloadFlags_ = header.flags;
  payloadStream_.reset();
  if (stream && header.length > 0) {
    switch (stream->admitPayloadLocked(header.length)) {
      case MultiplexStream::Admission::kAdmitted:
        payloadStream_ = stream;
        break;
      case MultiplexStream::Admission::kUnwanted:
        // Data after this side closed (or after the peer's own FIN) is dropped and answered
        // with a reset.
        resetStreamLocked(*stream, makeErrorCode(NetError::kStreamReset), true);
        payloadFlags_ = 0;
        break;
      case MultiplexStream::Admission::kBeyondWindow:
        protocolErrorLocked("data beyond the window");
        return false;
    }
  }
  payloadId_ = id;
  return true;
}

void MultiplexSession::finishPayloadLocked() {
  payloadStream_.reset();
  const std::uint16_t flags = payloadFlags_;
  payloadFlags_ = 0;
  if ((flags & (yamux::kFin | yamux::kRst)) == 0) return;
  const auto found = streams_.find(payloadId_);
  if (found == streams_.end()) return;
  const auto stream = found->second;  // keep it while it may leave the table
  applyStreamFlagsLocked(stream, flags);
}

void MultiplexSession::applyStreamFlagsLocked(const std::shared_ptr<MultiplexStream>& stream,
                                              std::uint16_t flags) {
  if (flags & yamux::kRst) {
    resetStreamLocked(*stream, makeErrorCode(NetError::kStreamReset), false);
    return;
  }
  if ((flags & yamux::kFin) && !stream->finReceived_) {
    stream->peerFinishedLocked();
    if (stream->finSent_) removeStreamLocked(*stream);
  }
}

std::shared_ptr<MultiplexStream> MultiplexSession::addStreamLocked(std::uint32_t id) {
  auto stream = std::make_shared<MultiplexStream>(core_, id);
  streams_.emplace(id, stream);
  stream->operations_ = &run_->operations[id];
  return stream;
}

void MultiplexSession::acceptStreamLocked(std::uint32_t id) {
  auto stream = addStreamLocked(id);
  emitLocked(yamux::kWindowUpdate, yamux::kAck, id, 0);
  ContinuationQueue::defer(stream->strand_, [handler = handler_, stream] {
    bool failed = true;
    callHandler("an extension handler", [&] {
      if (handler) handler->handleExtension(stream);
      failed = false;
    });
    if (failed) stream->reset();
  });
}

// ---- writing -----------------------------------------------------------------------------------

void MultiplexSession::emitLocked(std::uint8_t type, std::uint16_t flags, std::uint32_t streamId,
                                  std::uint32_t length) {
  yamux::FrameWriter(staging_, staged_).control(type, flags, streamId, length);
}

void MultiplexSession::scheduleLocked(const std::shared_ptr<MultiplexStream>& stream) {
  if (stream->inReadyList_ || !stream->hasStageableDataLocked()) return;
  stream->inReadyList_ = true;
  ready_.push_back(stream);
}

void MultiplexSession::stageLocked() {
  std::size_t budget = staged_ < kMaxStagedBytes ? kMaxStagedBytes - staged_ : 0;
  yamux::FrameWriter out(staging_, staged_);
  while (!ready_.empty() && budget > 0) {
    auto stream = std::move(ready_.front());
    ready_.pop_front();
    stream->inReadyList_ = false;
    if (stream->stageLocked(out, budget, kMaxFramePayload, completed_)) {
      removeStreamLocked(*stream);
    }
    scheduleLocked(stream);
  }
}

void MultiplexSession::flushLocked() {
  if (byteStreamClosed_) return;
  if (state_ == State::kRunning) stageLocked();
  // Null while the run is being destroyed (its context dropped the pending operations).
  auto run = !writing_ && staged_ != 0 && run_ != nullptr ? run_->weak_from_this().lock() : nullptr;
  if (run) {
    writing_ = true;
    staging_.resize(staged_);
    writeBuffer_.swap(staging_);
    staged_ = 0;
    stream_->write(std::make_shared<Writer>(std::move(run)));
  }
  // Behind the byte stream's write, so that the data leaves before the handlers of the writes it
  // carries run (a relay's next read, say).
  postCompletedLocked();
}

void MultiplexSession::postCompletedLocked() {
  for (auto& done : completed_) done.stream->postWrite(std::move(done.handler), done.error);
  completed_.clear();
}

void MultiplexSession::flushForProgramLocked(ProgramFlush& flush) {
  if (ContinuationQueue::isActive() || byteStreamClosed_) {
    flushLocked();
    return;
  }
  // A program thread: staging here would complete the stream's write on the stream's strand and
  // start the byte stream's write on its own, two worker threads woken for one message. The hop
  // does both on one worker (the completion follows inline at the hop's end), and the calls of
  // program threads that come while it is on its way go with it.
  if (flushQueued_) return;
  flushQueued_ = true;
  flush.session_ = weak_from_this();
}

MultiplexSession::ProgramFlush::~ProgramFlush() {
  if (session_.expired()) return;
  try {
    const auto self = session_.lock();
    if (!self) return;
    ContinuationQueue::defer(self->flushStrand_, [weak = session_] {
      if (const auto session = weak.lock()) session->runProgramFlush();
    });
  } catch (const std::exception& e) {
    // Only allocation can fail here. The data stays queued: the next call of a program thread
    // or the next event of the session sends it.
    if (const auto self = session_.lock()) {
      const LayerLock lock(self->mutex_);
      self->flushQueued_ = false;
    }
    Logger::logFormattedMessage(Logger::kError, "Cannot schedule a multiplexed write: %s",
                                e.what());
  }
}

void MultiplexSession::runProgramFlush() {
  const LayerLock lock(mutex_);
  flushQueued_ = false;
  flushLocked();
}

void MultiplexSession::onWritten(const std::shared_ptr<Run>& run,
                                 const boost::system::error_code& error) {
  const LayerLock lock(mutex_);
  writing_ = false;
  // Kept with its size (it becomes the staging buffer of the write after next), unless large.
  if (writeBuffer_.capacity() > kMaxKeptWriteBuffer) writeBuffer_ = quarn::base::SecureBytes();
  if (error) {
    if (state_ == State::kRunning) {
      endLocked(error, nullptr);
    } else {
      closeByteStreamLocked();
    }
    return;
  }
  flushLocked();
  if (closeAfterFlush_ && !writing_) closeByteStreamLocked();
  if (readPaused_ && state_ == State::kRunning && staged_ <= kMaxPendingOutputBytes) {
    readPaused_ = false;
    startReadLocked(run);
  }
}

// ---- buffer budget -----------------------------------------------------------------------------

std::size_t MultiplexSession::getBufferedBytes() const {
  const LayerLock lock(mutex_);
  return buffered_;
}

std::size_t MultiplexSession::getPeakBufferedBytes() const {
  const LayerLock lock(mutex_);
  return bufferedPeak_;
}

void MultiplexSession::addBufferedLocked(std::size_t bytes) {
  buffered_ += bytes;
  bufferedPeak_ = std::max(bufferedPeak_, buffered_);
  context_.getBufferBudget().add(bytes);
}

void MultiplexSession::removeBufferedLocked(std::size_t bytes) {
  const bool wasUnderPressure = underBufferPressureLocked();
  buffered_ -= bytes;
  context_.getBufferBudget().remove(bytes);
  if (wasUnderPressure && state_ == State::kRunning && !underBufferPressureLocked()) {
    // The buffers have drained: the credit held back goes to the senders now (sent with the
    // next write of the caller).
    for (auto& [id, stream] : streams_) stream->returnCreditLocked();
  }
}

bool MultiplexSession::underBufferPressureLocked() const {
  return buffered_ >= settings_.maxBufferedBytes / 2 || context_.getBufferBudget().isNear();
}

void MultiplexSession::enforceBufferBudgetLocked() {
  const BufferBudget& shared = context_.getBufferBudget();
  const std::size_t limit = settings_.maxBufferedBytes;
  // Past the context's budget a session gives up its largest streams down to a quarter of its
  // own budget: the sessions that hold the most are the ones that receive the most.
  const auto overBudget = [&] {
    return buffered_ > limit || (shared.isOver() && buffered_ > limit / 4);
  };
  if (!overBudget()) return;
  std::vector<std::shared_ptr<MultiplexStream>> holders;
  for (auto& [id, stream] : streams_) {
    if (stream->bufferedLocked() > 0) holders.push_back(stream);
  }
  std::sort(holders.begin(), holders.end(), [](const auto& a, const auto& b) {
    return a->bufferedLocked() > b->bufferedLocked();
  });
  for (auto& stream : holders) {
    if (!overBudget()) break;
    Logger::logFormattedMessage(
        Logger::kWarning,
        "Multiplexed exchange '%s': stream %u reset, it held %zu unread bytes of %zu buffered "
        "(budget %zu)",
        name_.c_str(), static_cast<unsigned>(stream->id_), stream->bufferedLocked(), buffered_,
        limit);
    resetStreamLocked(*stream, makeErrorCode(NetError::kBufferBudgetExceeded), true);
  }
  flushLocked();
}

// ---- streams and the end -----------------------------------------------------------------------

void MultiplexSession::removeStreamLocked(MultiplexStream& stream) {
  if (!stream.removed_) {
    stream.removed_ = true;
    // Nothing waits on a stream that leaves: it was reset, or has ended both ways.
    stream.operations_ = nullptr;
    if (run_ != nullptr) run_->operations.erase(stream.id_);
    streams_.erase(stream.id_);
  }
  stream.releaseDataIfFinishedLocked();
}

void MultiplexSession::resetStreamLocked(MultiplexStream& stream, boost::system::error_code error,
                                         bool sendRst) {
  if (sendRst && !stream.reset_) emitLocked(yamux::kWindowUpdate, yamux::kRst, stream.id_, 0);
  stream.abortLocked(error);
  removeStreamLocked(stream);
}

void MultiplexSession::protocolErrorLocked(const char* what) {
  Logger::logFormattedMessage(Logger::kWarning,
                              "Multiplexed exchange '%s': protocol violation by the peer (%s)",
                              name_.c_str(), what);
  endLocked(makeErrorCode(NetError::kProtocolError), &kGoAwayProtocolError);
}

void MultiplexSession::endLocked(boost::system::error_code reason,
                                 const yamux::GoAwayCode* goAway) {
  if (state_ == State::kEnded) return;
  state_ = State::kEnded;
  const auto closed = makeErrorCode(NetError::kSessionClosed);
  for (auto& [id, stream] : streams_) {
    stream->abortLocked(closed);
    stream->removed_ = true;
    stream->operations_ = nullptr;
    stream->releaseDataIfFinishedLocked();
  }
  streams_.clear();
  ready_.clear();
  payloadStream_.reset();
  // Running until now, so the run lives: its operations hold it.
  run_->operations.clear();
  for (auto& [value, callback] : run_->pings) {
    postCallback([callback = std::move(callback), closed] {
      callHandler("a ping callback", [&] { callback(closed); });
    });
  }
  run_->pings.clear();
  if (run_->closeCallback) {
    postCallback([callback = std::move(run_->closeCallback), reason] {
      callHandler("an exchange close callback", [&] { callback(reason); });
    });
    run_->closeCallback = nullptr;
  }
  if (goAway == nullptr) {
    closeByteStreamLocked();
    return;
  }
  emitLocked(yamux::kGoAway, 0, 0, *goAway);
  closeAfterFlush_ = true;
  flushLocked();
  if (!writing_) {
    closeByteStreamLocked();
    return;
  }
  // A peer that does not read must not hold the byte stream open.
  closeTimer_ = std::make_unique<boost::asio::steady_timer>(context_.getAsioContext());
  closeTimer_->expires_after(kCloseGrace);
  closeTimer_->async_wait(ContinuationQueue::bind(
      closeTimer_->get_executor(), [weak = weak_from_this()](const boost::system::error_code& error) {
        if (error) return;
        if (auto self = weak.lock()) {
          const LayerLock lock(self->mutex_);
          self->closeByteStreamLocked();
        }
      }));
}

MultiplexSession::Clock::duration MultiplexSession::roundTripLocked() {
  const auto now = Clock::now();
  if (state_ == State::kRunning && !roundTripPingPending_ &&
      (roundTrip_ == Clock::duration::zero() || now - roundTripMeasured_ > kRoundTripMaxAge)) {
    roundTripPingPending_ = true;
    roundTripPingSent_ = now;
    roundTripPingValue_ = nextPingValue_++;
    emitLocked(yamux::kPing, yamux::kSyn, 0, roundTripPingValue_);
  }
  return roundTrip_;
}

void MultiplexSession::closeByteStreamLocked() {
  if (byteStreamClosed_) return;
  byteStreamClosed_ = true;
  if (closeTimer_) closeTimer_->cancel();
  stream_->close();
}

void MultiplexSession::runDroppedLocked(std::vector<std::shared_ptr<void>>& out) {
  run_ = nullptr;
  if (state_ != State::kRunning) return;
  state_ = State::kEnded;
  // No worker runs any more and nothing is called: the streams fail from now on, and the data
  // that may hold them goes with the caller, after the lock.
  const auto closed = makeErrorCode(NetError::kSessionClosed);
  for (auto& [id, stream] : streams_) {
    stream->operations_ = nullptr;
    stream->abortLocked(closed);
    stream->removed_ = true;
    if (stream->data_) out.push_back(std::move(stream->data_));
    out.push_back(std::move(stream));
  }
  streams_.clear();
  for (auto& stream : ready_) out.push_back(std::move(stream));
  ready_.clear();
  if (payloadStream_) out.push_back(std::move(payloadStream_));
}

}  // namespace quarn::io
