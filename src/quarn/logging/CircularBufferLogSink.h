#pragma once
// Keeps the last `capacity` log lines in memory; the daemon hands them to the portal on request.
// Thread-safe: written under the logger's lock, read from any thread.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "quarn/logging/ILogSink.h"

namespace quarn::logging {

class CircularBufferLogSink : public ILogSink {
 public:
  // A capacity of 0 keeps nothing.
  CircularBufferLogSink(std::string name, std::size_t capacity);

  const std::string& getName() const override { return name_; }
  void write(int level, std::string_view category, std::string_view line) override;

  // The kept lines, oldest first, each followed by a newline.
  std::string getBuffer() const;
  std::size_t getCapacity() const { return capacity_; }

 private:
  // Fixed after construction.
  const std::string name_;
  const std::size_t capacity_;

  mutable std::mutex mutex_;
  std::deque<std::string> lines_;  // guarded by mutex_
};

}  // namespace quarn::logging
