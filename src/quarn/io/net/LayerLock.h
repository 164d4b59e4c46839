#pragma once
// Layer-internal: the guard of the layer's own mutexes (a multiplexed session's). Code that holds
// one calls streams and queues work for strands, but never runs program code: handlers run from
// the callbacks of their own strands, which take locks of their own. Debug builds count the
// guards each thread holds, and a layer callback that returns while one is held stops the
// program (see StrandCallback.h).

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
