/*
 * Keeps the newest `capacity_` lines in a mutex-guarded deque, oldest first: write evicts from the
 * front, and getBuffer joins the lines.
 */
#include "quarn/logging/CircularBufferLogSink.h"

namespace quarn::logging {

CircularBufferLogSink::CircularBufferLogSink(std::string name, std::size_t capacity)
    : name_(std::move(name)), capacity_(capacity) {}

void CircularBufferLogSink::write(int /*level*/, std::string_view /*category*/,
                                  std::string_view line) {
  // Returns before the size check: with capacity 0 the empty deque would already count as full,
  // and pop_front on an empty deque is undefined.
  if (capacity_ == 0) return;
  std::lock_guard lock(mutex_);
  if (lines_.size() == capacity_) lines_.pop_front();
  lines_.emplace_back(line);
}

std::string CircularBufferLogSink::getBuffer() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const auto& line : lines_) {
    text.append(line);
    text.push_back('\n');
  }
  return text;
}

}  // namespace quarn::logging
