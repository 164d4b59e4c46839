#pragma once
// Layer-internal: a count of the bytes that multiplexed streams have received and their readers
// have not taken yet, against a budget. A session keeps one for its streams; an I/O context keeps
// one for all the sessions that run on it. Thread-safe (atomic counts).
//
// Near the budget (half of it) receive windows stop growing and the credit that readers return
// is held back, so that senders slow down without losing a byte; past it, sessions reset the
// streams that hold the most until they are under it again.

#include <atomic>
#include <cstddef>

namespace quarn::io {

class BufferBudget {
 public:
  explicit BufferBudget(std::size_t limit) noexcept : limit_(limit) {}
  BufferBudget(const BufferBudget&) = delete;
  BufferBudget& operator=(const BufferBudget&) = delete;

  void add(std::size_t bytes) noexcept {
    const std::size_t now = used_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::size_t peak = peak_.load(std::memory_order_relaxed);
    while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
  }
  void remove(std::size_t bytes) noexcept { used_.fetch_sub(bytes, std::memory_order_relaxed); }

  std::size_t used() const noexcept { return used_.load(std::memory_order_relaxed); }
  // The most ever held at once.
  std::size_t peak() const noexcept { return peak_.load(std::memory_order_relaxed); }
  std::size_t limit() const noexcept { return limit_; }
  bool isNear() const noexcept { return used() >= limit_ / 2; }
  bool isOver() const noexcept { return used() > limit_; }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
  std::atomic<std::size_t> peak_{0};
};

}  // namespace quarn::io
