#pragma once
// Records the lines the logger writes while an instance lives, and keeps them off standard error,
// so that tests can check what a failure logged and at which level. One per test; the tests of a
// program run one after another.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/logging/ILogSink.h"
#include "quarn/logging/LogRegistry.h"
#include "quarn/logging/Logger.h"

namespace zrb::testing {

class LogCapture {
 public:
  struct Line {
    int level;
    std::string text;
  };

  LogCapture() : sink(std::make_shared<Sink>()) {
    quarn::logging::Logger::setStandardErrorEnabled(false);
    quarn::logging::LogRegistry::registerLogSink(sink);
  }
  ~LogCapture() {
    quarn::logging::LogRegistry::unregisterLogSink(sink->getName());
    quarn::logging::Logger::setStandardErrorEnabled(true);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> lines() const { return sink->take(false); }
  // The captured lines, forgotten afterwards.
  std::vector<Line> take() { return sink->take(true); }

  // True when exactly one line was logged since the last take, at `level`, ending in `text`.
  ::testing::AssertionResult loggedOnce(int level, const std::string& text) {
    const std::vector<Line> seen = take();
    if (seen.size() != 1) {
      return ::testing::AssertionFailure() << seen.size() << " lines logged, expected 1";
    }
    const Line& line = seen.front();
    const bool endsWith = line.text.size() >= text.size() &&
                          line.text.compare(line.text.size() - text.size(), text.size(), text) == 0;
    if (line.level != level || !endsWith) {
      return ::testing::AssertionFailure()
             << "logged at " << line.level << ": '" << line.text << "'";
    }
    return ::testing::AssertionSuccess();
  }

 private:
  class Sink : public quarn::logging::ILogSink {
   public:
    const std::string& getName() const override { return name; }
    void write(int level, std::string_view, std::string_view line) override {
      const std::lock_guard<std::mutex> lock(mutex);
      seen.push_back({level, std::string(line)});
    }
    std::vector<Line> take(bool clear) {
      const std::lock_guard<std::mutex> lock(mutex);
      std::vector<Line> result = seen;
      if (clear) seen.clear();
      return result;
    }

   private:
    const std::string name = "zrb-test-capture";
    std::mutex mutex;
    std::vector<Line> seen;
  };

  std::shared_ptr<Sink> sink;
};

}  // namespace zrb::testing
