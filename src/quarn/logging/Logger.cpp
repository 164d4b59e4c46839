/*
 * Each logging call filters through isLoggable, formats printf-style text with vformat only if the
 * message passes, then has write stamp the line and send it to stderr and every registered sink
 * under one output lock. All state lives in a function-local static LoggerState built on first
 * use. Category thresholds sit behind a shared mutex, and an atomic flag lets lookups skip that
 * lock while no category threshold is set. LogRegistry is defined here because it shares the sink
 * vector and the output lock.
 */
#include "quarn/logging/Logger.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "quarn/base/TimeUtil.h"
#include "quarn/logging/LogRegistry.h"

namespace quarn::logging {

namespace {

// The logger is the one place with process-wide mutable state: thresholds, sinks, output lock.
struct LoggerState {
  std::atomic<int> globalThreshold{Logger::kDefaultThreshold};
  std::atomic<bool> stderrEnabled{true};
  // Stored with release after the map changes and loaded with acquire in isLoggable, so the shared
  // lock is taken only once some category threshold exists.
  std::atomic<bool> hasCategoryThresholds{false};
  std::shared_mutex thresholdMutex;
  std::map<std::string, int, std::less<>> categoryThresholds;  // guarded by thresholdMutex
  std::mutex outputMutex;
  std::vector<std::shared_ptr<ILogSink>> sinks;  // guarded by outputMutex
};

LoggerState& state() {
  static LoggerState instance;
  return instance;
}

// Any level up to 10 prints as ERROR, 11 to 40 as WARN, and above 40 as INFO; for example, 25
// prints WARN.
const char* levelName(int level) {
  if (level <= Logger::kError) return "ERROR";
  if (level <= Logger::kWarning) return "WARN";
  return "INFO";
}

void write(std::string_view category, int level, std::string_view text) {
  std::string line = base::TimeUtil::getCurrentUTCTime().toString();
  // The extra 12 bytes cover the additions below: a space (1), ERROR at most (5), " [" (2), "] "
  // (2) and the stderr newline (1).
  line.reserve(line.size() + category.size() + text.size() + 12);
  line.push_back(' ');
  line.append(levelName(level));
  line.append(" [");
  line.append(category);
  line.append("] ");
  line.append(text);

  LoggerState& s = state();
  // Holding the lock keeps lines from concurrent threads from interleaving, and keeps the sink
  // list unchanged during the loop.
  std::lock_guard lock(s.outputMutex);
  if (s.stderrEnabled.load(std::memory_order_relaxed)) {
    // The newline is added for stderr only and removed again, because sinks receive the line
    // without it.
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    line.pop_back();
  }
  for (const auto& sink : s.sinks) sink->write(level, category, line);
}

std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[512];
  // The first pass uses a copy because vsnprintf consumes the va_list, and the second pass still
  // needs `args`. It returns the full length, excluding the terminator.
  const int needed = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (needed < 0) return std::string();
  if (static_cast<std::size_t>(needed) < sizeof small) return std::string(small, needed);
  // For example, if 600 bytes are needed, 601 are allocated so vsnprintf can write its terminator;
  // resize then trims the text to 600.
  std::string text(static_cast<std::size_t>(needed) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(needed));
  return text;
}

}  // namespace

bool Logger::isLoggable(std::string_view category, int level) {
  LoggerState& s = state();
  if (s.hasCategoryThresholds.load(std::memory_order_acquire)) {
    std::shared_lock lock(s.thresholdMutex);
    const auto it = s.categoryThresholds.find(category);
    if (it != s.categoryThresholds.end()) return level <= it->second;
  }
  return level <= s.globalThreshold.load(std::memory_order_relaxed);
}

void Logger::logMessage(int level, std::string_view text) {
  logMessageForCategory(kDefaultCategory, level, text);
}

void Logger::logMessageForCategory(std::string_view category, int level, std::string_view text) {
  if (isLoggable(category, level)) write(category, level, text);
}

void Logger::logFormattedMessage(int level, const char* format, ...) {
  // This check runs before formatting, so filtered messages cost no vsnprintf.
  if (!isLoggable(kDefaultCategory, level)) return;
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  write(kDefaultCategory, level, text);
}

void Logger::logFormattedMessageForCategory(const char* category, int level, const char* format,
                                            ...) {
  if (!isLoggable(category, level)) return;
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  write(category, level, text);
}

void Logger::setLogThreshold(int level) { state().globalThreshold.store(level); }

void Logger::setLogThreshold(const std::string& category, int level) {
  LoggerState& s = state();
  std::unique_lock lock(s.thresholdMutex);
  s.categoryThresholds[category] = level;
  s.hasCategoryThresholds.store(true, std::memory_order_release);
}

void Logger::resetLogThresholds() {
  LoggerState& s = state();
  std::unique_lock lock(s.thresholdMutex);
  s.categoryThresholds.clear();
  s.hasCategoryThresholds.store(false, std::memory_order_release);
  s.globalThreshold.store(kDefaultThreshold);
}

void Logger::setStandardErrorEnabled(bool enabled) { state().stderrEnabled.store(enabled); }

void LogRegistry::registerLogSink(std::shared_ptr<ILogSink> sink) {
  if (!sink) return;
  LoggerState& s = state();
  std::lock_guard lock(s.outputMutex);
  // A sink with the same name replaces the existing entry in place, keeping its position in the
  // write order.
  for (auto& existing : s.sinks) {
    if (existing->getName() == sink->getName()) {
      existing = std::move(sink);
      return;
    }
  }
  s.sinks.push_back(std::move(sink));
}

void LogRegistry::unregisterLogSink(const std::string& name) {
  LoggerState& s = state();
  std::lock_guard lock(s.outputMutex);
  std::erase_if(s.sinks, [&](const auto& sink) { return sink->getName() == name; });
}

}  // namespace quarn::logging
