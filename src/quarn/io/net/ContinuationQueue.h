#pragma once
// Layer-internal (includes Asio): runs the short hops between strands that one event causes
// (a read completing, the relay writing the block on, the next read starting) one after the
// other on the worker thread that handles the event, instead of sending each hop through the
// I/O context's queue, where every hop costs a pass through the reactor (a system call).
//
// A hop queued with defer() while the thread is inside a Scope runs when the outermost Scope
// ends: after the handler that queued it has returned, as Asio's defer would run it, and on its
// strand (inline when the strand is free, else queued on it). Outside a Scope, and beyond a
// budget per event (so one busy stream cannot hold a worker), hops go through Asio's queue.
// Scopes open where the layer's own Asio callbacks begin, before any lock is taken.
//
// The queue is per thread (thread_local), the scheduling state of the worker that holds it; its
// place among the ways to hand work over is in quarn/io/net/ConnectionModel.h.
//
// What it pays for is a single busy stream, whose throughput and CPU per GiB it improves by a
// third to a half; with many streams and for round trips it is within the noise (the relay
// benchmark's figures are in bench/relay/README.md).

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/defer.hpp>
#include <memory>
#include <type_traits>
#include <utility>

#include "quarn/io/net/AsioIOContext.h"

namespace quarn::io {

class ContinuationQueue {
 public:
  using Strand = AsioIOContext::Strand;

  class Scope {
   public:
    Scope() noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

  // `function` bound to `executor`, with a Scope open around each call: the way every callback
  // of the layer's own Asio operations begins, so that none can forget the Scope.
  template <typename Executor, typename Function>
  static auto bind(const Executor& executor, Function&& function);

  // True inside a Scope: a hop queued now runs before the thread goes back to the I/O context.
  static bool isActive() noexcept;

  // Runs `function` on `strand` after the current layer callback, as described above.
  template <typename Function>
  static void defer(const Strand& strand, Function&& function);

  // Inside a Scope: runs `function` on `strand` once the hops of the current event are done
  // (the place to send what the event produced, in one system call), and returns true.
  // Outside a Scope: does nothing and returns false.
  template <typename Function>
  static bool deferToEventEnd(const Strand& strand, Function&& function);

 private:
  struct Hop {
    virtual ~Hop() = default;
    virtual void run() = 0;
  };
  template <typename Function>
  struct HopOf final : Hop {
    explicit HopOf(Function f) : function(std::move(f)) {}
    void run() override { function(); }
    Function function;
  };

  struct ThreadState;
  static ThreadState& threadState() noexcept;
  // False when the thread is outside every Scope (the hop must go to Asio).
  static bool enqueue(const Strand& strand, std::unique_ptr<Hop>& hop);
  static bool enqueueLate(const Strand& strand, std::unique_ptr<Hop>& hop);
  // Inline when the strand is free and the thread runs its context, else queued on it.
  static void dispatchHop(const Strand& strand, std::unique_ptr<Hop> hop);
  // Through Asio; the hop runs inside a Scope of its own.
  static void deferHop(const Strand& strand, std::unique_ptr<Hop> hop);
  static void drain(ThreadState& state) noexcept;
};

template <typename Executor, typename Function>
auto ContinuationQueue::bind(const Executor& executor, Function&& function) {
  return boost::asio::bind_executor(
      executor, [function = std::forward<Function>(function)](auto&&... arguments) mutable {
        const Scope scope;
        function(std::forward<decltype(arguments)>(arguments)...);
      });
}

template <typename Function>
void ContinuationQueue::defer(const Strand& strand, Function&& function) {
  std::unique_ptr<Hop> hop =
      std::make_unique<HopOf<std::decay_t<Function>>>(std::forward<Function>(function));
  if (enqueue(strand, hop)) return;
  deferHop(strand, std::move(hop));
}

template <typename Function>
bool ContinuationQueue::deferToEventEnd(const Strand& strand, Function&& function) {
  if (!isActive()) return false;
  std::unique_ptr<Hop> hop =
      std::make_unique<HopOf<std::decay_t<Function>>>(std::forward<Function>(function));
  return enqueueLate(strand, hop);
}

}  // namespace quarn::io
