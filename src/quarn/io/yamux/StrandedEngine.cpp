#include "quarn/io/yamux/StrandedEngine.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/yamux/MultiplexStream.h"

namespace quarn::io {
namespace {

// How often a caller that waits for the strand looks whether the context has stopped (and so
// will never run the call).
constexpr std::chrono::milliseconds kStopCheckInterval{100};

}  // namespace

StrandedEngine::StrandedEngine(AsioIOContext& asioContext, AsioIOContext::Strand executor,
                               std::string name, yamux::Role role, const yamux::Limits& limits)
    : context(asioContext),
      strand(std::move(executor)),
      engine(std::move(name), role, limits, asioContext.getBufferBudget(), *this) {}

std::shared_ptr<yamux::Stream> StrandedEngine::makeStream(std::uint32_t id,
                                                          yamux::Clock::time_point now) {
  return std::make_shared<MultiplexStream>(shared_from_this(), id, now);
}

void StrandedEngine::settle() {
  if (driver != nullptr) {
    driver->flush();
    return;
  }
  // The session is gone: its streams' completions are still handed on.
  dispatch();
  publishFigures();
}

void StrandedEngine::publishFigures() noexcept {
  streamCount_.store(engine.streamCount(), std::memory_order_release);
  buffered_.store(engine.buffered(), std::memory_order_release);
  bufferedPeak_.store(engine.bufferedPeak(), std::memory_order_release);
}

void StrandedEngine::dispatch() {
  auto& events = engine.events();
  // A driver's event may add more (by index: the vector may grow).
  for (std::size_t i = 0; i < events.size(); ++i) {
    yamux::Event event = std::move(events[i]);
    using Kind = yamux::Event::Kind;
    switch (event.kind) {
      case Kind::kReadDone:
        // After the current handler (never inside the call that started the read), and when
        // this runs on a worker (the usual case: the session parsing a read) on the same thread
        // instead of waking another one.
        ContinuationQueue::defer(strand, [handler = std::move(event.read), error = event.error] {
          callHandlerLoggingExceptions("a read handler", [&] { handler->readCompleted(error); });
        });
        break;
      case Kind::kWriteDone:
        ContinuationQueue::defer(strand, [handler = std::move(event.write), error = event.error] {
          callHandlerLoggingExceptions("a write handler", [&] { handler->writeCompleted(error); });
        });
        break;
      case Kind::kDataReleased:
        // Let go after the current handler: the data may hold the last reference to the
        // stream, or to the session whose call is on the stack.
        ContinuationQueue::defer(strand, [data = std::move(event.data)] {});
        break;
      case Kind::kLeftHolding:
        // The same: the stream's destructor gives its unread bytes back to the engine.
        ContinuationQueue::defer(strand, [stream = std::move(event.stream)] {});
        break;
      default:
        if (driver != nullptr) driver->sessionEvent(event);
        break;
    }
  }
  events.clear();
}

void StrandedEngine::waitOnStrand(const std::function<void()>& call) {
  // Shared with the hop: a caller that gives up (the context stopped) leaves it behind.
  struct Rendezvous {
    std::mutex mutex;
    std::condition_variable done;
    bool started = false;
    bool ran = false;
    bool givenUp = false;
  };
  auto rendezvous = std::make_shared<Rendezvous>();
  boost::asio::post(strand,
                    ContinuationQueue::bind(strand, [self = shared_from_this(), rendezvous, &call] {
                      {
                        const std::lock_guard lock(rendezvous->mutex);
                        if (rendezvous->givenUp) return;
                        rendezvous->started = true;
                      }
                      // The caller waits for a call that has started, so `call` is still
                      // there.
                      call();
                      const std::lock_guard lock(rendezvous->mutex);
                      rendezvous->ran = true;
                      rendezvous->done.notify_all();
                    }));
  std::unique_lock lock(rendezvous->mutex);
  while (!rendezvous->done.wait_for(lock, kStopCheckInterval, [&] { return rendezvous->ran; })) {
    if (!rendezvous->started && context.getAsioContext().stopped()) {
      rendezvous->givenUp = true;
      throw quarn::exception::IllegalStateException("multiplexed exchange is not running");
    }
  }
}

}  // namespace quarn::io
