/*
 * Tests log sinks on the LoggerTest fixture, whose recording sink_ receives every line. The cases
 * cover the circular buffer keeping only recent lines, capacity zero, unregistering, replacing a
 * sink by name and registering null. They also check that lines stay whole under concurrent
 * logging, and that sinks can be added and removed while other threads log. The registry is shared
 * by all code, so each test unregisters by name the sinks it added.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoggingTestSupport.h"
#include "quarn/base/StringUtil.h"
#include "quarn/logging/CircularBufferLogSink.h"
#include "quarn/logging/LogRegistry.h"
#include "quarn/logging/Logger.h"

namespace quarn::logging {
namespace {

using testing::LoggerTest;
using testing::RecordingSink;

std::vector<std::string> linesOf(const std::string& buffer) {
  // Callers pass only non-empty buffers. The zero-line case is checked without this helper.
  auto lines = base::StringUtil::split(buffer, "\n");
  // Every kept line ends with a newline, so the last piece is empty.
  EXPECT_TRUE(lines.back().empty()) << buffer;
  lines.pop_back();
  return lines;
}

TEST_F(LoggerTest, CircularBufferKeepsOnlyTheLastLines) {
  struct Case {
    std::size_t capacity;
    int logged;
  };
  // Each pair is capacity and lines logged: none, fewer than, equal to, and more than the
  // capacity, plus capacity 1.
  const Case cases[] = {{3, 0}, {3, 2}, {3, 3}, {3, 7}, {1, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "capacity " << c.capacity << " logged " << c.logged);
    const auto buffer = std::make_shared<CircularBufferLogSink>("ring", c.capacity);
    EXPECT_EQ(buffer->getName(), "ring");
    EXPECT_EQ(buffer->getCapacity(), c.capacity);
    LogRegistry::registerLogSink(buffer);
    for (int i = 0; i < c.logged; ++i)
      Logger::logMessage(Logger::kInfo, "line " + std::to_string(i));
    // Unregistering before reading fixes the buffer's content and frees the name "ring" for the
    // next case.
    LogRegistry::unregisterLogSink("ring");

    const std::string text = buffer->getBuffer();
    if (c.logged == 0) {
      EXPECT_EQ(text, "");
      continue;
    }
    const auto lines = linesOf(text);
    const int kept = std::min<int>(c.logged, static_cast<int>(c.capacity));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kept));
    // sink_ collects lines from every case of this test, so only its last kept entries belong to
    // this case.
    const auto recorded = sink_->lines();
    for (int i = 0; i < kept; ++i) {
      const int expected = c.logged - kept + i;
      EXPECT_TRUE(base::StringUtil::endsWith(lines[i], "] line " + std::to_string(expected)))
          << lines[i];
      // The buffer keeps the very line every other sink got.
      EXPECT_EQ(lines[i], recorded[recorded.size() - kept + i].line);
    }
  }
}

TEST_F(LoggerTest, CircularBufferOfCapacityZeroKeepsNothing) {
  const auto buffer = std::make_shared<CircularBufferLogSink>("ring", 0);
  LogRegistry::registerLogSink(buffer);
  Logger::logMessage(Logger::kError, "dropped");
  LogRegistry::unregisterLogSink("ring");
  EXPECT_EQ(buffer->getBuffer(), "");
}

TEST_F(LoggerTest, UnregisteredSinkReceivesNothingMore) {
  const auto other = std::make_shared<RecordingSink>("other");
  LogRegistry::registerLogSink(other);
  Logger::logMessage(Logger::kInfo, "both");
  LogRegistry::unregisterLogSink("other");
  Logger::logMessage(Logger::kInfo, "only the fixture's");
  // Removing a name that was never registered must be harmless.
  LogRegistry::unregisterLogSink("never-registered");
  EXPECT_EQ(other->count(), 1u);
  EXPECT_EQ(sink_->count(), 2u);
}

TEST_F(LoggerTest, RegisteringATakenNameReplacesTheSink) {
  const auto first = std::make_shared<RecordingSink>("shared-name");
  const auto second = std::make_shared<RecordingSink>("shared-name");
  // The second registration under the same name replaces the first, so only the second sink
  // receives "once".
  LogRegistry::registerLogSink(first);
  LogRegistry::registerLogSink(second);
  Logger::logMessage(Logger::kInfo, "once");
  EXPECT_EQ(first->count(), 0u);
  EXPECT_EQ(second->count(), 1u);
  // One unregister removes the name entirely: there is no hidden duplicate.
  LogRegistry::unregisterLogSink("shared-name");
  Logger::logMessage(Logger::kInfo, "after");
  EXPECT_EQ(second->count(), 1u);
  EXPECT_EQ(first->count(), 0u);
  LogRegistry::registerLogSink(nullptr);
  Logger::logMessage(Logger::kInfo, "null sink ignored");
  // sink_ received "once", "after" and "null sink ignored", so the null registration added nothing
  // and broke nothing.
  EXPECT_EQ(sink_->count(), 3u);
}

TEST_F(LoggerTest, ConcurrentLinesStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 400;
  // Long lines make a torn write likely if the output were not serialised.
  const std::string padding(300, '.');
  Logger::setStandardErrorEnabled(true);
  testing::StderrCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &padding] {
      const std::string category = "worker" + std::to_string(t);
      for (int i = 0; i < kLinesPerThread; ++i) {
        if (i % 2 == 0) {
          Logger::logMessageForCategory(category, Logger::kInfo,
                                        std::to_string(t) + ":" + std::to_string(i) + padding);
        } else {
          // Odd lines take the printf-style path, so both entry points write concurrently.
          Logger::logFormattedMessageForCategory(category.c_str(), Logger::kInfo, "%d:%d%s", t, i,
                                                 padding.c_str());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string text = capture.text();

  const auto check = [&](const std::vector<std::string>& lines, const char* where) {
    SCOPED_TRACE(where);
    // 8 threads with 400 lines each give 3200 lines.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
    std::vector<int> next(kThreads, 0);
    for (const auto& line : lines) {
      const auto open = line.find(" [worker");
      ASSERT_NE(open, std::string::npos) << line;
      // The offset 8 skips " [worker", and std::stoi stops at the closing bracket.
      const int t = std::stoi(line.substr(open + 8));
      ASSERT_TRUE(t >= 0 && t < kThreads) << line;
      // Each thread's lines arrive whole and in its own order.
      const std::string expected = "INFO [worker" + std::to_string(t) + "] " + std::to_string(t) +
                                   ":" + std::to_string(next[t]) + padding;
      ASSERT_TRUE(base::StringUtil::endsWith(line, expected)) << line;
      // The 25 extra characters are the 24-character timestamp, as in "2000-01-01T00:00:00.000Z",
      // plus one space.
      ASSERT_EQ(line.size(), 25 + expected.size()) << line;
      ++next[t];
    }
  };
  check(linesOf(text), "standard error");
  std::vector<std::string> recorded;
  for (const auto& logged : sink_->lines()) recorded.push_back(logged.line);
  check(recorded, "sink");
}

TEST_F(LoggerTest, SinksComeAndGoWhileOthersLog) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t) {
    // do-while makes each thread log at least once, so the final count is above zero even if stop
    // is set early.
    loggers.emplace_back([&stop] {
      do {
        Logger::logMessage(Logger::kInfo, "busy");
      } while (!stop.load());
    });
  }
  for (int round = 0; round < 300; ++round) {
    // Each round registers "churn", replaces it under the same name, then removes it, while four
    // threads keep logging.
    LogRegistry::registerLogSink(std::make_shared<CircularBufferLogSink>("churn", 4));
    LogRegistry::registerLogSink(std::make_shared<RecordingSink>("churn"));
    LogRegistry::unregisterLogSink("churn");
  }
  stop = true;
  for (auto& thread : loggers) thread.join();
  EXPECT_GT(sink_->count(), 0u);
}

}  // namespace
}  // namespace quarn::logging
