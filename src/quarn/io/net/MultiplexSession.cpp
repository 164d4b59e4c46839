#include "quarn/io/net/MultiplexSession.h"

#include <algorithm>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <cstring>
#include <limits>
#include <vector>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/ContinuationQueue.h"
#include "quarn/io/net/IDirectReadHandler.h"
#include "quarn/io/net/LayerLock.h"
#include "quarn/io/net/MultiplexStream.h"
#include "quarn/io/net/NetError.h"
#include "quarn/io/net/NoThrowHandlerCall.h"
#include "quarn/io/net/StrandedStream.h"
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
// Output waiting for the byte stream beyond which the peer is not read until it drains.
constexpr std::size_t kMaxPendingOutputBytes = 2 * yamux::Engine::kMaxStagedBytes;
// A write buffer this large is released after use instead of kept.
constexpr std::size_t kMaxKeptWriteBuffer = 1024 * 1024;
// How long the last frames (resets, go away) may take before the byte stream is closed anyway.
constexpr std::chrono::seconds kCloseGrace{5};

yamux::Limits limitsOf(const MultiplexSettings& settings) {
  return {settings.maxOpenStreams, settings.maxStreamWindow, settings.maxBufferedBytes};
}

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
      messageStream_(std::move(messageStream)),
      stream_(messageStream_->getStream()),
      handler_(std::move(handler)),
      flushStrand_(flushStrandFor(context, stream_.get())),
      core_(std::make_shared<MultiplexCore>(context, name_, role, limitsOf(settings))),
      mutex_(core_->mutex),
      engine_(core_->engine),
      readSize_(kSmallReadBytes) {
  if (!stream_) {
    throw quarn::exception::IllegalArgumentException("message stream has no byte stream");
  }
  core_->driver = this;
}

MultiplexSession::~MultiplexSession() {
  // The run (which held this session) is gone, and the engine's table with it: streams that
  // program code keeps find no driver from now on.
  const LayerLock lock(mutex_);
  core_->driver = nullptr;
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
    engine_.fail({});
    engine_.events().clear();
    closeByteStreamLocked();
    return;
  }
  if (state_ != State::kRunning) return;
  engine_.close();
  flushLocked();
}

std::size_t MultiplexSession::closeExtensions(const ExtensionPredicate& predicate) {
  std::vector<std::shared_ptr<yamux::Stream>> candidates;
  {
    const LayerLock lock(mutex_);
    candidates = engine_.openStreams();
  }
  std::size_t closed = 0;
  for (auto& candidate : candidates) {
    const auto stream = std::static_pointer_cast<MultiplexStream>(candidate);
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
  if (state_ == State::kCreated && engine_.role() == Role::kClient) {
    // Not started yet (the engine would take it).
    throw quarn::exception::IllegalStateException("multiplexed exchange is not running");
  }
  auto stream = std::static_pointer_cast<MultiplexStream>(engine_.open(yamux::Clock::now()));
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
      callHandlerLoggingExceptions("a ping callback",
                                   [&] { callback(makeErrorCode(NetError::kSessionClosed)); });
    });
    return;
  }
  run_->pings[engine_.ping()] = std::move(callback);
  flushForProgramLocked(flush);
}

std::size_t MultiplexSession::getExtensionCount() const {
  const LayerLock lock(mutex_);
  return engine_.streamCount();
}

std::size_t MultiplexSession::getBufferedBytes() const {
  const LayerLock lock(mutex_);
  return engine_.buffered();
}

std::size_t MultiplexSession::getPeakBufferedBytes() const {
  const LayerLock lock(mutex_);
  return engine_.bufferedPeak();
}

// ---- the engine's events -----------------------------------------------------------------------

void MultiplexSession::sessionEventLocked(yamux::Event& event) {
  using Kind = yamux::Event::Kind;
  switch (event.kind) {
    case Kind::kAccepted: {
      auto stream = std::static_pointer_cast<MultiplexStream>(std::move(event.stream));
      const auto& strand = stream->getStrand();
      ContinuationQueue::defer(strand, [handler = handler_, stream = std::move(stream)] {
        bool failed = true;
        callHandlerLoggingExceptions("an extension handler", [&] {
          if (handler) handler->handleExtension(stream);
          failed = false;
        });
        if (failed) stream->reset();
      });
      break;
    }
    case Kind::kPingAnswered: {
      if (run_ == nullptr) break;
      auto& pings = run_->pings;
      const auto found = pings.find(event.value);
      if (found != pings.end()) {
        postCallback([callback = std::move(found->second)] {
          callHandlerLoggingExceptions("a ping callback", [&] { callback(ErrorCode()); });
        });
        pings.erase(found);
      }
      break;
    }
    case Kind::kEnded: {
      if (state_ != State::kRunning) break;
      state_ = State::kEnded;
      // Running until now, so the run lives: its operations hold it.
      const auto closed = makeErrorCode(NetError::kSessionClosed);
      for (auto& [value, callback] : run_->pings) {
        postCallback([callback = std::move(callback), closed] {
          callHandlerLoggingExceptions("a ping callback", [&] { callback(closed); });
        });
      }
      run_->pings.clear();
      if (run_->closeCallback) {
        postCallback([callback = std::move(run_->closeCallback), reason = event.error] {
          callHandlerLoggingExceptions("an exchange close callback", [&] { callback(reason); });
        });
        run_->closeCallback = nullptr;
      }
      if (event.value == 0) {
        // Ended by the byte stream or by the peer: nothing more is sent.
        closeByteStreamLocked();
      } else {
        // The go away (staged by the engine) goes out first.
        closeAfterFlush_ = true;
      }
      break;
    }
    default:
      break;
  }
}

// ---- reading -----------------------------------------------------------------------------------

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
    engine_.fail(error);
    flushLocked();
    return;
  }
  const bool running = engine_.receive(bytes, size, yamux::Clock::now());
  flushLocked();
  if (!running) return;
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
  if (engine_.staged() > kMaxPendingOutputBytes) {
    // The peer sends (pings, streams to refuse) faster than it reads the answers: read no more
    // until they are out.
    readPaused_ = true;
    return;
  }
  startReadLocked(run);
}

// ---- writing -----------------------------------------------------------------------------------

void MultiplexSession::flushLocked() {
  // What happened before (reads completed, streams accepted, the end) goes first; an end without
  // a go away closes the byte stream here.
  core_->dispatchLocked();
  if (byteStreamClosed_) return;
  engine_.stage();
  // Null while the run is being destroyed (its context dropped the pending operations).
  auto run = !writing_ && engine_.staged() != 0 && run_ != nullptr ? run_->weak_from_this().lock()
                                                                   : nullptr;
  if (run) {
    writing_ = true;
    engine_.takeOutput(writeBuffer_);
    stream_->write(std::make_shared<Writer>(std::move(run)));
  }
  // Behind the byte stream's write, so that the data leaves before the handlers of the writes it
  // carries run (a relay's next read, say).
  core_->dispatchLocked();
  if (!closeAfterFlush_) return;
  if (!writing_) {
    closeByteStreamLocked();
    return;
  }
  if (closeTimer_) return;
  // A peer that does not read must not hold the byte stream open.
  closeTimer_ = std::make_unique<boost::asio::steady_timer>(context_.getAsioContext());
  closeTimer_->expires_after(kCloseGrace);
  closeTimer_->async_wait(
      ContinuationQueue::bind(closeTimer_->get_executor(),
                              [weak = weak_from_this()](const boost::system::error_code& error) {
                                if (error) return;
                                if (auto self = weak.lock()) {
                                  const LayerLock lock(self->mutex_);
                                  self->closeByteStreamLocked();
                                }
                              }));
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
  flush.request(weak_from_this());
}

void MultiplexSession::postProgramFlush() noexcept {
  try {
    ContinuationQueue::defer(flushStrand_, [weak = weak_from_this()] {
      if (const auto session = weak.lock()) session->runProgramFlush();
    });
  } catch (const std::exception& e) {
    // Only allocation can fail here. The data stays queued: the next call of a program thread
    // or the next event of the session sends it.
    {
      const LayerLock lock(mutex_);
      flushQueued_ = false;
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
      engine_.fail(error);
      flushLocked();
    } else {
      closeByteStreamLocked();
    }
    return;
  }
  flushLocked();
  if (readPaused_ && state_ == State::kRunning && engine_.staged() <= kMaxPendingOutputBytes) {
    readPaused_ = false;
    startReadLocked(run);
  }
}

// ---- the end -----------------------------------------------------------------------------------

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
  // No worker runs any more and nothing is called: the streams fail from now on, and what may
  // hold them goes with the caller, after the lock.
  engine_.drop(out);
}

}  // namespace quarn::io
