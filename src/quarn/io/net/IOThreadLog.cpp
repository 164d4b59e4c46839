#include "quarn/io/net/IOThreadLog.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "quarn/base/TimeUtil.h"

namespace quarn::io {
namespace {

// The one piece of global state of the I/O layer: the log must collect lines from every context.
struct LogState {
  std::mutex mutex;
  std::deque<std::string> lines;  // guarded by mutex
  std::size_t capacity = 0;       // guarded by mutex
  std::atomic<bool> enabled{false};
};

LogState& state() {
  static LogState instance;
  return instance;
}

}  // namespace

void IOThreadLog::setCapacity(std::size_t lines) {
  LogState& s = state();
  const std::lock_guard lock(s.mutex);
  s.capacity = lines;
  while (s.lines.size() > lines) s.lines.pop_front();
  s.enabled = lines > 0;
}

bool IOThreadLog::isEnabled() noexcept { return state().enabled.load(std::memory_order_relaxed); }

void IOThreadLog::append(std::string_view line) {
  LogState& s = state();
  if (!s.enabled) return;
  std::string text = quarn::base::TimeUtil::getCurrentUTCTime(1).toString();
  text += ' ';
  text += line;
  const std::lock_guard lock(s.mutex);
  if (s.capacity == 0) return;
  if (s.lines.size() >= s.capacity) s.lines.pop_front();
  s.lines.push_back(std::move(text));
}

std::string IOThreadLog::getText() {
  LogState& s = state();
  const std::lock_guard lock(s.mutex);
  std::string text;
  for (const auto& line : s.lines) {
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace quarn::io
