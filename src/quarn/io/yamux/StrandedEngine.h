#pragma once
// Layer-internal (includes Asio): the core of one multiplexed session, shared by the session and
// the handles of its streams: the yamux engine on the connection's strand, the handles it has
// made, and while the session runs the session as its driver. A handle holds the core and never
// the session, so program code may keep a stream after its session is gone (every operation then
// fails, or delivers what was already received).
//
// Ownership: the session and every handle hold the core; the core holds the handles of the
// streams in the protocol, and the engine their pending handlers, until the stream leaves it
// (reset, ended both ways, or the end of the session), which breaks the cycle. Threads: see
// quarn/io/net/ConnectionModel.h; the engine and everything here but the figures run on the
// strand.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/ConnectionModel.h"
#include "quarn/io/net/ContinuationQueue.h"
#include "quarn/io/net/NoThrowHandlerCall.h"
#include "quarn/io/yamux/Engine.h"

namespace quarn::io {

class MultiplexStream;

// The session, as the core sees it (on the strand).
class MultiplexDriver {
 public:
  virtual ~MultiplexDriver() = default;
  // The peer opened `stream`.
  virtual void accepted(std::shared_ptr<MultiplexStream> stream) = 0;
  // A ping answered, or the end of the session.
  virtual void sessionEvent(const yamux::Event& event) = 0;
  // Sends what the engine staged (after the events of the call have been handed on).
  virtual void send() = 0;
};

class StrandedEngine final : public std::enable_shared_from_this<StrandedEngine> {
 public:
  StrandedEngine(AsioIOContext& context, AsioIOContext::Strand strand, std::string name,
                 yamux::Role role, const yamux::Limits& limits);
  StrandedEngine(const StrandedEngine&) = delete;
  StrandedEngine& operator=(const StrandedEngine&) = delete;

  // Any thread. The context outlives the session and its streams (program code keeps the
  // context while it uses them).
  AsioIOContext& context() const noexcept { return context_; }
  const AsioIOContext::Strand& strand() const noexcept { return strand_; }

  // Runs `call` on the strand, at once when the caller is on it, else posted, then flush().
  // The engine's program calls do not throw; an exception of `call` is logged.
  template <typename Call>
  void run(Call&& call);

  // As run(), but a caller that is not a worker of the context waits until `call` has run: a
  // program thread sees the effect of its call when it returns (closing the exchange, say).
  template <typename Call>
  void runForProgram(Call&& call);

  // Runs `call` on the strand and waits for its result: for the program calls that answer
  // synchronously (opening an extension, closing extensions by a predicate). Off the strand
  // the caller must not be the context's only worker thread. Throws what `call` threw, and
  // IllegalStateException when the context stops first.
  template <typename Result, typename Call>
  Result runAndWait(Call&& call);

  // ---- on the strand
  yamux::Engine& engine() noexcept { return engine_; }
  // The end of every call and event: stages the streams' data, has the driver send it, hands
  // the engine's events on (completions to the strand after the current handler, the rest to the
  // driver), has the driver send what their handling staged, and publishes the figures.
  void flush();
  void attach(MultiplexDriver& driver) noexcept { driver_ = &driver; }
  void detach() noexcept { driver_ = nullptr; }
  // The handle of a stream the engine opened.
  std::shared_ptr<MultiplexStream> handleOf(yamux::StreamKey key);
  // The handles of the streams in the protocol that are neither closed nor reset.
  std::vector<std::shared_ptr<MultiplexStream>> openHandles();
  // The context dropped the session's operations uncalled: the engine ends without events, and
  // the handlers and the handles' data go to `out`.
  void drop(std::vector<std::shared_ptr<void>>& out);

  // Any thread: the handle of `key` has gone; its state goes on the strand.
  void release(yamux::StreamKey key);

  // Any thread: the engine's figures as of the last flush.
  std::size_t streamCount() const noexcept { return streamCount_.load(std::memory_order_relaxed); }
  std::size_t buffered() const noexcept { return buffered_.load(std::memory_order_relaxed); }
  std::size_t bufferedPeak() const noexcept {
    return bufferedPeak_.load(std::memory_order_relaxed);
  }

 private:
  void dispatch();
  void handOn(yamux::Event& event);
  void waitOnStrand(const std::function<void()>& call);

  AsioIOContext& context_;
  const AsioIOContext::Strand strand_;
  // On the strand.
  yamux::Engine engine_;
  MultiplexDriver* driver_ = nullptr;  // not owned: the session, while it runs
  // The handles, by serial: held while their stream is in the protocol (the exchange owns its
  // open extensions), known weakly afterwards.
  struct Handle {
    std::weak_ptr<MultiplexStream> known;
    std::shared_ptr<MultiplexStream> held;
  };
  std::unordered_map<std::uint64_t, Handle> handles_;
  std::vector<yamux::Event> handing_;  // the events being handed on
  bool dispatching_ = false;

  std::atomic<std::size_t> streamCount_{0};
  std::atomic<std::size_t> buffered_{0};
  std::atomic<std::size_t> bufferedPeak_{0};
};

template <typename Call>
void StrandedEngine::run(Call&& call) {
  if (strand_.running_in_this_thread()) {
    callHandlerLoggingExceptions("a multiplexed stream call", call);
    flush();
    return;
  }
  runOnStrand(strand_, [self = shared_from_this(), call = std::forward<Call>(call)]() mutable {
    callHandlerLoggingExceptions("a multiplexed stream call", call);
    self->flush();
  });
}

template <typename Call>
void StrandedEngine::runForProgram(Call&& call) {
  if (strand_.running_in_this_thread() ||
      context_.getAsioContext().get_executor().running_in_this_thread()) {
    run(std::forward<Call>(call));
    return;
  }
  runAndWait<bool>([&] {
    call();
    return true;
  });
}

template <typename Result, typename Call>
Result StrandedEngine::runAndWait(Call&& call) {
  std::optional<Result> result;
  std::exception_ptr failure;
  const auto wrapped = [&] {
    try {
      result.emplace(call());
    } catch (...) {
      failure = std::current_exception();
    }
    flush();
  };
  if (strand_.running_in_this_thread()) {
    wrapped();
  } else {
    waitOnStrand(wrapped);
  }
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace quarn::io
