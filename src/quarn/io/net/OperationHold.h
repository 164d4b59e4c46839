#pragma once
// Layer-internal: how an object that keeps program handlers in its members (a stream's pending
// read, its queued writes) lets go of them when the operations that would complete them can no
// longer run.
//
// The handler of every operation such an object starts carries an OperationHold on the object,
// and through it the object's life. When the operation completes, the handler takes the object
// back (take()) and goes on as usual. When the handler is instead destroyed without being called
// (Asio does that to the operations still pending when their I/O context is destroyed, after its
// threads have stopped), the hold calls the object's `releaseHandlers()`: the object drops the
// program handlers it kept for completions that will never come, uncalled. Those handlers often
// hold the object itself (a reader holds the stream it reads), and without this the two would
// keep each other alive once the context has gone. No registry, no separate step: the last of
// the pending operations' handlers to go takes the object with it.
//
// `Owner::releaseHandlers() noexcept` runs where the handler is destroyed: on the thread that
// destroys the context, while no worker thread runs, so it may touch strand-only state.
// Move-only: a copy would let go early.

#include <memory>
#include <utility>

namespace quarn::io {

template <typename Owner>
class OperationHold {
 public:
  explicit OperationHold(std::shared_ptr<Owner> owner) noexcept : owner_(std::move(owner)) {}
  OperationHold(OperationHold&& other) noexcept = default;
  OperationHold& operator=(OperationHold&&) = delete;
  OperationHold(const OperationHold&) = delete;
  OperationHold& operator=(const OperationHold&) = delete;
  ~OperationHold() {
    if (owner_) owner_->releaseHandlers();
  }

  // The operation completed: the caller holds the object from here on.
  std::shared_ptr<Owner> take() noexcept { return std::move(owner_); }

 private:
  std::shared_ptr<Owner> owner_;
};

}  // namespace quarn::io
