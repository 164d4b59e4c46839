#pragma once
// Layer-internal (includes Asio): what a multiplexed session shares with its streams, holding a
// reference to neither: the executor of the connection, the yamux engine (the protocol, the
// stream table and the streams' state), and while the session lives the session itself as the
// driver that sends what the engine stages. A stream holds this object and never its session, so
// that program code may keep a stream after its session is gone (every operation then fails, or
// delivers what was already received).
//
// Threads: the engine, the driver pointer and everything the session keeps run on `strand` (the
// byte stream's strand, or a strand of the session's own when the byte stream has none), and
// nothing else guards them. A call from a program thread reaches the strand by one post (run());
// one already on it runs at once. Either way the call ends by handing on the engine's events and
// sending what it staged. The few answers other threads may ask for synchronously are published
// in atomics (here, and in the streams: see yamux::Stream).

#include <atomic>
#include <boost/asio/post.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/ContinuationQueue.h"
#include "quarn/io/net/NoThrowHandlerCall.h"
#include "quarn/io/yamux/Engine.h"

namespace quarn::io {

// The session, as its streams see it (on the strand).
class MultiplexDriver {
 public:
  virtual ~MultiplexDriver() = default;
  // An event of the session (a stream accepted, a ping answered, the end).
  virtual void sessionEvent(yamux::Event& event) = 0;
  // Hands on the engine's events and sends what it staged.
  virtual void flush() = 0;
};

class StrandedEngine final : public yamux::StreamMaker,
                             public std::enable_shared_from_this<StrandedEngine> {
 public:
  StrandedEngine(AsioIOContext& asioContext, AsioIOContext::Strand executor, std::string name,
                 yamux::Role role, const yamux::Limits& limits);

  // Runs `call` on the strand, at once when the caller is on it, else posted, then settle().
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

  // On the strand, after a call: the events handed on, what was staged sent, and the answers
  // for other threads published.
  void settle();
  // Publishes the engine's figures (settle() does it after every call).
  void publishFigures() noexcept;
  // Hands the engine's events on: completions to the strand after the current handler, the
  // session's events to the driver.
  void dispatch();

  std::shared_ptr<yamux::Stream> makeStream(std::uint32_t id,
                                            yamux::Clock::time_point now) override;

  // Any thread.
  std::size_t streamCount() const noexcept { return streamCount_.load(std::memory_order_acquire); }
  std::size_t buffered() const noexcept { return buffered_.load(std::memory_order_acquire); }
  std::size_t bufferedPeak() const noexcept {
    return bufferedPeak_.load(std::memory_order_acquire);
  }

  // Outlives the session and its streams (program code keeps the context while it uses them).
  AsioIOContext& context;
  const AsioIOContext::Strand strand;
  // On the strand only.
  yamux::Engine engine;
  // On the strand only: not owned; set while the session lives, cleared by its destructor.
  MultiplexDriver* driver = nullptr;

 private:
  void waitOnStrand(const std::function<void()>& call);

  // The engine's figures, published by settle().
  std::atomic<std::size_t> streamCount_{0};
  std::atomic<std::size_t> buffered_{0};
  std::atomic<std::size_t> bufferedPeak_{0};
};

template <typename Call>
void StrandedEngine::run(Call&& call) {
  if (strand.running_in_this_thread()) {
    callHandlerLoggingExceptions("a multiplexed stream call", call);
    settle();
    return;
  }
  boost::asio::post(
      strand, ContinuationQueue::bind(
                  strand, [self = shared_from_this(), call = std::forward<Call>(call)]() mutable {
                    callHandlerLoggingExceptions("a multiplexed stream call", call);
                    self->settle();
                  }));
}

template <typename Call>
void StrandedEngine::runForProgram(Call&& call) {
  if (strand.running_in_this_thread() ||
      context.getAsioContext().get_executor().running_in_this_thread()) {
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
    settle();
  };
  if (strand.running_in_this_thread()) {
    wrapped();
  } else {
    waitOnStrand(wrapped);
  }
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace quarn::io
