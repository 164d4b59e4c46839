#pragma once
// Test helpers for the logger: a sink that records what it receives, a fixture that leaves the
// process-wide logger as it found it, and a capture of standard error into a file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quarn/logging/ILogSink.h"
#include "quarn/logging/LogRegistry.h"
#include "quarn/logging/Logger.h"

namespace quarn::logging::testing {

struct LoggedLine {
  int level;
  std::string category;
  std::string line;
};

class RecordingSink : public ILogSink {
 public:
  explicit RecordingSink(std::string name) : name_(std::move(name)) {}

  const std::string& getName() const override { return name_; }
  void write(int level, std::string_view category, std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, std::string(category), std::string(line)});
  }

  std::vector<LoggedLine> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

 private:
  const std::string name_;
  mutable std::mutex mutex_;
  std::vector<LoggedLine> lines_;  // guarded by mutex_
};

// Every test starts with default thresholds, no standard error output and a fresh recording
// sink, and leaves the logger that way.
class LoggerTest : public ::testing::Test {
 protected:
  static constexpr const char* kSinkName = "test-recorder";

  void SetUp() override {
    Logger::resetLogThresholds();
    Logger::setStandardErrorEnabled(false);
    LogRegistry::registerLogSink(sink_);
  }
  void TearDown() override {
    LogRegistry::unregisterLogSink(kSinkName);
    Logger::resetLogThresholds();
    Logger::setStandardErrorEnabled(true);
  }

  const std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>(kSinkName);
};

// Sends file descriptor 2 to a temporary file for its lifetime; `text` returns what was written.
class StderrCapture {
 public:
  StderrCapture() {
    std::string pattern = ::testing::TempDir();
    if (!pattern.empty() && pattern.back() != '/') pattern.push_back('/');
    pattern += "quarn_logging_stderr_XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
      ADD_FAILURE() << "mkstemp failed";
      return;
    }
    path_ = pattern;
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() {
    restore();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Ends the capture and returns everything written meanwhile.
  std::string text() {
    restore();
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }

  std::string path_;
  int saved_ = -1;
};

}  // namespace quarn::logging::testing
