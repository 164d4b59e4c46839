#include "quarn/io/net/ContinuationQueue.h"

#include <boost/asio/dispatch.hpp>
#include <cstddef>
#include <deque>

#include "quarn/io/net/NoThrowHandlerCall.h"

namespace quarn::io {
namespace {

// Hops run inline per event at most; the rest go through the I/O context, behind the events
// that other streams wait with.
constexpr std::size_t kHopBudget = 64;

}  // namespace

struct ContinuationQueue::ThreadState {
  int depth = 0;
  std::deque<std::pair<Strand, std::unique_ptr<Hop>>> hops;
  // Run once `hops` is empty.
  std::deque<std::pair<Strand, std::unique_ptr<Hop>>> late;
};

ContinuationQueue::ThreadState& ContinuationQueue::threadState() noexcept {
  thread_local ThreadState state;
  return state;
}

ContinuationQueue::Scope::Scope() noexcept { ++threadState().depth; }

ContinuationQueue::Scope::~Scope() {
  ThreadState& state = threadState();
  if (state.depth > 1) {
    --state.depth;
    return;
  }
  // Still counted as inside while draining: hops queued by the hops run here join the queue
  // instead of starting a drain of their own.
  drain(state);
  --state.depth;
}

bool ContinuationQueue::enqueueLate(const Strand& strand, std::unique_ptr<Hop>& hop) {
  ThreadState& state = threadState();
  if (state.depth == 0) return false;
  state.late.emplace_back(strand, std::move(hop));
  return true;
}

bool ContinuationQueue::isActive() noexcept { return threadState().depth > 0; }

bool ContinuationQueue::enqueue(const Strand& strand, std::unique_ptr<Hop>& hop) {
  ThreadState& state = threadState();
  if (state.depth == 0) return false;
  state.hops.emplace_back(strand, std::move(hop));
  return true;
}

void ContinuationQueue::dispatchHop(const Strand& strand, std::unique_ptr<Hop> hop) {
  boost::asio::dispatch(strand, [hop = std::move(hop)] {
    callHandlerLoggingExceptions("a queued operation", [&] { hop->run(); });
  });
}

void ContinuationQueue::deferHop(const Strand& strand, std::unique_ptr<Hop> hop) {
  boost::asio::defer(strand, [hop = std::move(hop)] {
    const Scope scope;
    callHandlerLoggingExceptions("a queued operation", [&] { hop->run(); });
  });
}

void ContinuationQueue::drain(ThreadState& state) noexcept {
  std::size_t budget = kHopBudget;
  while (true) {
    if (state.hops.empty()) {
      if (state.late.empty()) return;
      state.hops.swap(state.late);
    }
    auto [strand, hop] = std::move(state.hops.front());
    state.hops.pop_front();
    try {
      if (budget > 0) {
        --budget;
        dispatchHop(strand, std::move(hop));
      } else {
        deferHop(strand, std::move(hop));
      }
    } catch (const std::exception& e) {
      // Only allocation can fail here; the hop is lost with its handler, as a failed post is.
      quarn::logging::Logger::logFormattedMessage(quarn::logging::Logger::kError,
                                                  "Cannot schedule a queued operation: %s",
                                                  e.what());
    }
  }
}

}  // namespace quarn::io
