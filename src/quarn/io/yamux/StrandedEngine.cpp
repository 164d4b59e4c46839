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

StrandedEngine::StrandedEngine(AsioIOContext& context, AsioIOContext::Strand strand,
                               std::string name, yamux::Role role, const yamux::Limits& limits)
    : context_(context),
      strand_(std::move(strand)),
      engine_(std::move(name), role, limits, context.getBufferBudget()) {}

std::shared_ptr<MultiplexStream> StrandedEngine::handleOf(yamux::StreamKey key) {
  auto handle = std::make_shared<MultiplexStream>(shared_from_this(), key);
  handles_[key.serial] = {handle, handle};
  return handle;
}

std::vector<std::shared_ptr<MultiplexStream>> StrandedEngine::openHandles() {
  std::vector<std::shared_ptr<MultiplexStream>> open;
  for (const auto key : engine_.openStreams()) {
    const auto found = handles_.find(key.serial);
    if (found != handles_.end() && found->second.held) open.push_back(found->second.held);
  }
  return open;
}

void StrandedEngine::release(yamux::StreamKey key) {
  // A stopped context runs nothing more (it may be dropping its operations, this handle's holders
  // among them): the state goes with the engine.
  if (context_.getAsioContext().stopped()) return;
  // Never inside the call under way on the strand (a handle may go in the middle of one).
  ContinuationQueue::defer(strand_, [self = shared_from_this(), key] {
    self->handles_.erase(key.serial);
    self->engine_.release(key);
    self->flush();
  });
}

void StrandedEngine::drop(std::vector<std::shared_ptr<void>>& out) {
  engine_.drop(out);
  for (auto& [serial, entry] : handles_) {
    const auto held = std::move(entry.held);
    if (auto handle = entry.known.lock()) {
      handle->publish(yamux::kStreamFinished);
      if (auto data = handle->finish()) out.push_back(std::move(data));
      out.push_back(std::move(handle));
    }
  }
}

void StrandedEngine::flush() {
  engine_.stage();
  streamCount_.store(engine_.streamCount(), std::memory_order_relaxed);
  buffered_.store(engine_.buffered(), std::memory_order_relaxed);
  bufferedPeak_.store(engine_.bufferedPeak(), std::memory_order_relaxed);
  // The staged frames leave before the handlers that the events wake: their hops queue behind
  // the write's, so the peer is not kept waiting while, say, a thousand closed extensions let go
  // of their targets. An ended engine sends nothing until its end has been handled (a go away
  // goes out, a closed byte stream takes nothing more).
  if (driver_ != nullptr && engine_.isRunning()) driver_->send();
  dispatch();
  if (driver_ != nullptr) driver_->send();
}

void StrandedEngine::dispatch() {
  // Events that a driver's call adds while this runs are handed on by the same loop.
  if (dispatching_) return;
  dispatching_ = true;
  while (!engine_.events().empty()) {
    // The two vectors take turns and keep their capacity: no allocation per call.
    handing_.swap(engine_.events());
    for (auto& event : handing_) handOn(event);
    handing_.clear();
  }
  dispatching_ = false;
}

void StrandedEngine::handOn(yamux::Event& event) {
  using Kind = yamux::Event::Kind;
  switch (event.kind) {
    case Kind::kReadDone:
      // After the current handler (never inside the call that started the read), and when
      // this runs on a worker (the usual case: the session parsing a read) on the same thread
      // instead of waking another one.
      ContinuationQueue::defer(strand_, [handler = std::move(event.read), error = event.error] {
        callHandlerLoggingExceptions("a read handler", [&] { handler->readCompleted(error); });
      });
      break;
    case Kind::kWriteDone:
      ContinuationQueue::defer(strand_, [handler = std::move(event.write), error = event.error] {
        callHandlerLoggingExceptions("a write handler", [&] { handler->writeCompleted(error); });
      });
      break;
    case Kind::kChanged: {
      const auto found = handles_.find(event.stream.serial);
      if (found == handles_.end()) break;
      auto handle = found->second.known.lock();
      if (!handle) break;
      handle->publish(static_cast<std::uint8_t>(event.value));
      if (event.value & yamux::kStreamFinished) {
        // Let go after the current handler: the data may hold the last reference to the
        // stream, or to the session whose call is on the stack.
        if (auto data = handle->finish()) {
          ContinuationQueue::defer(strand_, [data = std::move(data)] {});
        }
      }
      if ((event.value & yamux::kStreamLeft) && found->second.held) {
        // The same for the exchange's own hold: the program may have let go already.
        ContinuationQueue::defer(strand_, [held = std::move(found->second.held)] {});
      }
      break;
    }
    case Kind::kAccepted:
      // Without a driver (the session is gone) nobody takes it: the handle goes at once.
      if (driver_ != nullptr) driver_->accepted(handleOf(event.stream));
      break;
    default:
      if (driver_ != nullptr) driver_->sessionEvent(event);
      break;
  }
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
  boost::asio::post(
      strand_, ContinuationQueue::bind(strand_, [self = shared_from_this(), rendezvous, &call] {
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
    if (!rendezvous->started && context_.getAsioContext().stopped()) {
      rendezvous->givenUp = true;
      throw quarn::exception::IllegalStateException("multiplexed exchange is not running");
    }
  }
}

}  // namespace quarn::io
