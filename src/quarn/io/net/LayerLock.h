#pragma once
// Layer-internal: the guard of the layer's own mutexes (a multiplexed session's). Code that holds
// one calls streams and queues hops, but never runs program code: hops run when the outermost
// ContinuationQueue::Scope ends, and they take locks and call handlers of their own. Debug builds
// count the guards each thread holds, and a Scope that ends while one is held stops the program.

#include <mutex>

namespace quarn::io {

class LayerLock {
 public:
  explicit LayerLock(std::mutex& mutex) : lock_(mutex) { count(1); }
  ~LayerLock() { count(-1); }
  LayerLock(const LayerLock&) = delete;
  LayerLock& operator=(const LayerLock&) = delete;

  // Guards the calling thread holds (always 0 in release builds, which do not count).
  static int heldByThisThread() noexcept;

 private:
  static void count(int delta) noexcept;

  std::lock_guard<std::mutex> lock_;
};

}  // namespace quarn::io
