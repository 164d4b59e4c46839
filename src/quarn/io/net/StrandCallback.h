#pragma once
// Layer-internal (includes Asio): the one way the layer makes the callbacks of its own Asio
// operations (socket and timer completions, work handed on to a strand), so that none can forget
// its strand or the check below.
//
// A callback bound here runs on its strand, one at a time with the other work of that stream.
// Debug builds check, when it returns, that it holds no LayerLock: the worker would go back to
// the I/O context with the layer's mutex taken and run the next callbacks, program handlers
// among them, under it, where they could deadlock or re-enter the session.

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/defer.hpp>
#include <cassert>
#include <utility>

#include "quarn/io/net/HandlerCall.h"
#include "quarn/io/net/LayerLock.h"

namespace quarn::io {

inline void checkCallbackReturnedUnlocked() noexcept {
  assert(LayerLock::heldByThisThread() == 0 && "a layer callback returned under a layer lock");
}

// `function` bound to `executor` (a strand), checked as described above when it returns.
template <typename Executor, typename Function>
auto bindCallback(const Executor& executor, Function&& function) {
  return boost::asio::bind_executor(
      executor, [function = std::forward<Function>(function)](auto&&... arguments) mutable {
        function(std::forward<decltype(arguments)>(arguments)...);
        checkCallbackReturnedUnlocked();
      });
}

// Runs `function` on `strand` after the caller has returned (never inside this call; queued
// behind the work already queued there, so operations keep the order they were started in).
// From a worker thread it usually follows on the same thread without waking another. An
// exception escaping `function` is logged.
template <typename Executor, typename Function>
void deferOnStrand(const Executor& strand, Function&& function) {
  boost::asio::defer(strand,
                     bindCallback(strand, [function = std::forward<Function>(function)]() mutable {
                       callHandler("a queued operation", [&] { function(); });
                     }));
}

}  // namespace quarn::io
