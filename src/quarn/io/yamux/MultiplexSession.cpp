#include "quarn/io/yamux/MultiplexSession.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/ConnectionModel.h"
#include "quarn/io/net/ContinuationQueue.h"
#include "quarn/io/net/IDirectReadHandler.h"
#include "quarn/io/net/IHandlerStrand.h"
#include "quarn/io/net/NetError.h"
#include "quarn/io/net/NoThrowHandlerCall.h"
#include "quarn/io/yamux/MultiplexStream.h"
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

AsioIOContext::Strand strandFor(AsioIOContext& context, const IAsyncStream* stream) {
  if (const auto* stranded = dynamic_cast<const IHandlerStrand*>(stream)) {
    return stranded->getStrand();
  }
  return context.makeStrand();
}

}  // namespace

// A running session with the program handlers that wait on it: owned by the byte stream's
// pending operations only (see the header). On the session's strand.
class MultiplexSession::RunningSession final : public std::enable_shared_from_this<RunningSession> {
 public:
  RunningSession(std::shared_ptr<MultiplexSession> owner, CloseCallback callback)
      : session(std::move(owner)), closeCallback(std::move(callback)) {}

  // Normally the session has ended and handed every handler on before its last operation
  // completed. Otherwise the context dropped the pending operations uncalled: the session ends
  // with them, and the handlers held here go uncalled.
  ~RunningSession() {
    std::vector<std::shared_ptr<void>> released;
    session->runDropped(released);
    // The session may go with this run: streams that program code keeps find no driver from
    // now on.
    session->strandedEngine_->detach();
  }

  RunningSession(const RunningSession&) = delete;
  RunningSession& operator=(const RunningSession&) = delete;

  // Declared first: the handlers below go before the session does.
  const std::shared_ptr<MultiplexSession> session;
  CloseCallback closeCallback;
  std::unordered_map<std::uint32_t, PingCallback> pings;
};

// The handlers of the byte stream's operations: each owns the run while its operation is
// pending (a running session lives through them), the buffers stay with the session.
class MultiplexSession::Reader final : public IAsyncReadHandler, public IDirectReadHandler {
 public:
  explicit Reader(std::shared_ptr<RunningSession> run) : run_(std::move(run)) {}
  void readCompleted(const ErrorCode& error) override {
    runOnStrand(run_->session->strandedEngine_->strand(),
                [run = run_, error = error.getErrorCode()] { run->session->onRead(run, error); });
  }
  quarn::base::SecureBytes& getBuffer() override { return run_->session->readBuffer_; }
  quarn::base::WipedBuffer& getDirectBuffer() override { return run_->session->readDirect_; }

 private:
  const std::shared_ptr<RunningSession> run_;
};

class MultiplexSession::Writer final : public IAsyncWriteHandler {
 public:
  explicit Writer(std::shared_ptr<RunningSession> run) : run_(std::move(run)) {}
  void writeCompleted(const ErrorCode& error) override {
    runOnStrand(
        run_->session->strandedEngine_->strand(),
        [run = run_, error = error.getErrorCode()] { run->session->onWritten(run, error); });
  }
  quarn::base::SecureBytes& getBuffer() override { return run_->session->writeBuffer_; }

 private:
  const std::shared_ptr<RunningSession> run_;
};

MultiplexSession::MultiplexSession(AsioIOContext& context, std::string name,
                                   const std::shared_ptr<IAsyncMessageStream>& messageStream,
                                   Role role,
                                   std::shared_ptr<IAsyncMultiplexClientConnectionHandler> handler,
                                   const MultiplexSettings& settings)
    : context_(context),
      count_(context, AsioIOContext::ObjectKind::kExchange),
      name_(std::move(name)),
      stream_(messageStream->getStream()),
      handler_(std::move(handler)),
      strandedEngine_(std::make_shared<StrandedEngine>(context, strandFor(context, stream_.get()),
                                                       name_, role, limitsOf(settings))),
      engine_(strandedEngine_->engine()),
      readSize_(kSmallReadBytes) {
  if (!stream_) {
    throw quarn::exception::IllegalArgumentException("message stream has no byte stream");
  }
}

MultiplexSession::~MultiplexSession() = default;

// ---- program interface -------------------------------------------------------------------------

void MultiplexSession::start() {
  auto expected = State::kCreated;
  if (!state_.compare_exchange_strong(expected, State::kRunning)) {
    throw quarn::exception::IllegalStateException("multiplexed exchange already started");
  }
  auto run = std::make_shared<RunningSession>(shared_from_this(), std::move(closeCallback_));
  closeCallback_ = nullptr;
  strandedEngine_->run([run = std::move(run)]() mutable {
    auto& session = *run->session;
    session.run_ = run.get();
    session.strandedEngine_->attach(session);
    session.startRead(std::move(run));
  });
}

bool MultiplexSession::isAlive() const {
  return state_.load() == State::kRunning && !closeAsked_.load();
}

void MultiplexSession::close() {
  // Ended for the caller at once, though the end itself reaches the strand after this call.
  closeAsked_.store(true);
  auto expected = State::kCreated;
  if (state_.compare_exchange_strong(expected, State::kEnded)) {
    closeCallback_ = nullptr;  // never called for a session that never ran; it may hold it
    strandedEngine_->runForProgram([self = shared_from_this()] {
      // Its end is nobody's event: no driver is attached yet.
      self->engine_.fail({});
      self->closeByteStream();
    });
    return;
  }
  strandedEngine_->runForProgram([self = shared_from_this()] {
    if (self->state_.load() == State::kRunning) self->engine_.close();
  });
}

std::size_t MultiplexSession::closeExtensions(const ExtensionPredicate& predicate) {
  const auto candidates =
      strandedEngine_->runAndWait<std::vector<std::shared_ptr<MultiplexStream>>>(
          [this] { return strandedEngine_->openHandles(); });
  std::size_t closed = 0;
  for (const auto& stream : candidates) {
    const std::shared_ptr<IMultiplexExtension> extension = stream;
    if (predicate(extension)) {
      stream->close();
      ++closed;
    }
  }
  return closed;
}

void MultiplexSession::closeExtensionsAsync(ExtensionPredicate predicate, ClosedCallback done) {
  // Calls `done` once: from the strand after the closing, or, when the context drops the
  // operation uncalled, as it goes.
  class Completion {
   public:
    explicit Completion(ClosedCallback done) : done_(std::move(done)) {}
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    ~Completion() {
      if (!done_) return;
      callHandlerLoggingExceptions("a close-extensions callback", [&] {
        done_(0, std::make_exception_ptr(quarn::exception::IllegalStateException(
                     "multiplexed exchange is not running")));
      });
    }
    ClosedCallback take() { return std::move(done_); }

   private:
    ClosedCallback done_;
  };
  auto completion = std::make_shared<Completion>(std::move(done));
  strandedEngine_->run([self = shared_from_this(), predicate = std::move(predicate),
                        completion = std::move(completion)] {
    std::size_t closed = 0;
    std::exception_ptr failure;
    try {
      const auto now = yamux::Clock::now();
      for (const auto& stream : self->strandedEngine_->openHandles()) {
        if (predicate(std::static_pointer_cast<IMultiplexExtension>(stream))) {
          self->engine_.closeStream(stream->key(), now);
          ++closed;
        }
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // The frames of the closing go to the byte stream now, so that its write is queued ahead of
    // `done` and of whatever `done` queues in turn (cutting a thousand target sockets, say).
    // Never inside the call that started this when that call was made on the strand.
    self->strandedEngine_->flush();
    ContinuationQueue::defer(self->strandedEngine_->strand(), [completion, closed, failure] {
      const auto done = completion->take();
      callHandlerLoggingExceptions("a close-extensions callback", [&] { done(closed, failure); });
    });
  });
}

void MultiplexSession::setCloseCallback(CloseCallback callback) {
  // Once the session has ended the callback would never be called: it is not kept.
  if (state_.load() == State::kCreated) {
    closeCallback_ = std::move(callback);
    return;
  }
  strandedEngine_->run([self = shared_from_this(), callback = std::move(callback)]() mutable {
    if (self->state_.load() == State::kRunning && self->run_ != nullptr) {
      self->run_->closeCallback = std::move(callback);
    }
  });
}

std::shared_ptr<IMultiplexExtension> MultiplexSession::openExtension() {
  if (state_.load() == State::kCreated && engine_.role() == Role::kClient) {
    // Not started yet (the engine would take it).
    throw quarn::exception::IllegalStateException("multiplexed exchange is not running");
  }
  return strandedEngine_->runAndWait<std::shared_ptr<IMultiplexExtension>>(
      [this] { return strandedEngine_->handleOf(engine_.open(yamux::Clock::now())); });
}

template <typename Callback>
void MultiplexSession::postCallback(Callback callback) {
  ContinuationQueue::defer(strandedEngine_->strand(), std::move(callback));
}

void MultiplexSession::ping(PingCallback callback) {
  strandedEngine_->run([self = shared_from_this(), callback = std::move(callback)]() mutable {
    if (self->state_.load() != State::kRunning || self->run_ == nullptr) {
      self->postCallback([callback = std::move(callback)] {
        callHandlerLoggingExceptions("a ping callback",
                                     [&] { callback(makeErrorCode(NetError::kSessionClosed)); });
      });
      return;
    }
    self->run_->pings[self->engine_.ping()] = std::move(callback);
  });
}

std::size_t MultiplexSession::getExtensionCount() const { return strandedEngine_->streamCount(); }

std::size_t MultiplexSession::getBufferedBytes() const { return strandedEngine_->buffered(); }

std::size_t MultiplexSession::getPeakBufferedBytes() const {
  return strandedEngine_->bufferedPeak();
}

// ---- the engine's events -----------------------------------------------------------------------

void MultiplexSession::accepted(std::shared_ptr<MultiplexStream> stream) {
  ContinuationQueue::defer(strandedEngine_->strand(),
                           [handler = handler_, stream = std::move(stream)] {
                             bool failed = true;
                             callHandlerLoggingExceptions("an extension handler", [&] {
                               if (handler) handler->handleExtension(stream);
                               failed = false;
                             });
                             if (failed) stream->reset();
                           });
}

void MultiplexSession::sessionEvent(const yamux::Event& event) {
  using Kind = yamux::Event::Kind;
  switch (event.kind) {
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
      // Running until now, so the run lives (its operations hold it), unless the session ended
      // before its start reached the strand (and then nothing waits on it yet).
      if (run_ == nullptr) {
        closeByteStream();
        break;
      }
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
        closeByteStream();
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

void MultiplexSession::startRead(std::shared_ptr<RunningSession> run) {
  stream_->read(readSize_, std::make_shared<Reader>(std::move(run)));
}

void MultiplexSession::onRead(const std::shared_ptr<RunningSession>& run,
                              const boost::system::error_code& error) {
  // The bytes are in whichever buffer the byte stream used; the direct one is emptied (its
  // memory kept) so that the next read shows again which one it used.
  const bool direct = !readDirect_.empty();
  const unsigned char* const bytes = direct ? readDirect_.data() : readBuffer_.data();
  const std::size_t size = direct ? readDirect_.size() : readBuffer_.size();
  readDirect_.resize(0);
  if (state_ != State::kRunning) return;
  if (error) {
    engine_.fail(error);
    strandedEngine_->flush();
    return;
  }
  const bool running = engine_.receive(bytes, size, yamux::Clock::now());
  strandedEngine_->flush();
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
  startRead(run);
}

// ---- writing -----------------------------------------------------------------------------------

void MultiplexSession::send() {
  // The events came first: an end without a go away has closed the byte stream. The handlers
  // of the writes this write carries run after it has started (they are deferred), so that the
  // data leaves before they run (a relay's next read, say).
  if (byteStreamClosed_) return;
  // Null while the run is being destroyed (its context dropped the pending operations).
  auto run = !writing_ && engine_.staged() != 0 && run_ != nullptr ? run_->weak_from_this().lock()
                                                                   : nullptr;
  if (run) {
    writing_ = true;
    engine_.takeOutput(writeBuffer_);
    stream_->write(std::make_shared<Writer>(std::move(run)));
  }
  if (!closeAfterFlush_) return;
  if (!writing_) {
    closeByteStream();
    return;
  }
  if (closeTimer_) return;
  // A peer that does not read must not hold the byte stream open.
  closeTimer_ = std::make_unique<boost::asio::steady_timer>(context_.getAsioContext());
  closeTimer_->expires_after(kCloseGrace);
  closeTimer_->async_wait(ContinuationQueue::bind(
      strandedEngine_->strand(), [weak = weak_from_this()](const boost::system::error_code& error) {
        if (error) return;
        if (auto self = weak.lock()) self->closeByteStream();
      }));
}

void MultiplexSession::onWritten(const std::shared_ptr<RunningSession>& run,
                                 const boost::system::error_code& error) {
  writing_ = false;
  // Kept with its size (it becomes the staging buffer of the write after next), unless large.
  if (writeBuffer_.capacity() > kMaxKeptWriteBuffer) writeBuffer_ = quarn::base::SecureBytes();
  if (error) {
    if (state_ == State::kRunning) {
      engine_.fail(error);
      strandedEngine_->flush();
    } else {
      closeByteStream();
    }
    return;
  }
  strandedEngine_->flush();
  if (readPaused_ && state_ == State::kRunning && engine_.staged() <= kMaxPendingOutputBytes) {
    readPaused_ = false;
    startRead(run);
  }
}

// ---- the end -----------------------------------------------------------------------------------

void MultiplexSession::closeByteStream() {
  if (byteStreamClosed_) return;
  byteStreamClosed_ = true;
  if (closeTimer_) closeTimer_->cancel();
  stream_->close();
}

void MultiplexSession::runDropped(std::vector<std::shared_ptr<void>>& out) {
  run_ = nullptr;
  if (state_ != State::kRunning) return;
  state_ = State::kEnded;
  // No worker runs any more and nothing is called: the streams fail from now on, and what may
  // hold them goes with the caller.
  strandedEngine_->drop(out);
}

}  // namespace quarn::io
