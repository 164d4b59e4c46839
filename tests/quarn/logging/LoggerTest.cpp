/*
 * Tests Logger's filtering and line format against the fixture's recording sink_. A line is
 * written when its level is at most the category's threshold if one is set, and the global
 * threshold otherwise. The tests check the line layout against a regex, lines without a category
 * going to "main", text never being used as a format, long and empty formatted output, and output
 * to standard error.
 */
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "LoggingTestSupport.h"
#include "quarn/base/StringUtil.h"
#include "quarn/base/TimeUtil.h"
#include "quarn/logging/Logger.h"

namespace quarn::logging {
namespace {

using testing::LoggerTest;
using testing::StderrCapture;

// <UTC time with milliseconds> <level> [<category>] <text>
const std::regex kLinePattern(
    R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z) (ERROR|WARN|INFO) \[([^\]]*)\] (.*)$)");

TEST_F(LoggerTest, ThresholdOfTheCategoryWinsOverTheGlobalOne) {
  struct Case {
    const char* name;
    std::optional<int> global;
    std::vector<std::pair<std::string, int>> categories;
    std::string category;
    int level;
    bool written;
  };
  // Lower numbers are more severe. The default passes 60 and stops 61, and a global threshold of 0
  // even stops level 10.
  const Case cases[] = {
      {"default passes info", std::nullopt, {}, "main", 60, true},
      {"default stops above info", std::nullopt, {}, "main", 61, false},
      {"default passes errors", std::nullopt, {}, "net", 10, true},
      {"global 40 passes warnings", 40, {}, "main", 40, true},
      {"global 40 stops info", 40, {}, "main", 60, false},
      {"global 0 stops errors", 0, {}, "main", 10, false},
      {"stricter category stops info", std::nullopt, {{"net", 10}}, "net", 40, false},
      {"stricter category passes errors", std::nullopt, {{"net", 10}}, "net", 10, true},
      {"other category keeps global", std::nullopt, {{"net", 10}}, "tls", 40, true},
      {"looser category passes under strict global", 10, {{"net", 80}}, "net", 80, true},
      {"looser category leaves others strict", 10, {{"net", 80}}, "tls", 40, false},
      {"category names are exact", std::nullopt, {{"net", 10}}, "Net", 60, true},
      {"last setting of a category counts",
       std::nullopt,
       {{"net", 10}, {"net", 60}},
       "net",
       60,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Thresholds are global, so each case starts from a reset to avoid inheriting the last case's
    // settings.
    Logger::resetLogThresholds();
    if (c.global) Logger::setLogThreshold(*c.global);
    for (const auto& [category, level] : c.categories) Logger::setLogThreshold(category, level);
    const std::size_t before = sink_->count();
    // isLoggable must agree with what actually reaches the sink.
    EXPECT_EQ(Logger::isLoggable(c.category, c.level), c.written);
    Logger::logMessageForCategory(c.category, c.level, "probe");
    EXPECT_EQ(sink_->count() - before, c.written ? 1u : 0u);
  }
}

TEST_F(LoggerTest, ResetForgetsCategoriesAndRestoresTheDefault) {
  Logger::setLogThreshold(10);
  Logger::setLogThreshold("net", 0);
  Logger::resetLogThresholds();
  EXPECT_TRUE(Logger::isLoggable("net", Logger::kDefaultThreshold));
  EXPECT_TRUE(Logger::isLoggable("main", Logger::kInfo));
  EXPECT_FALSE(Logger::isLoggable("main", Logger::kDefaultThreshold + 1));
}

TEST_F(LoggerTest, FormatsLinesWithTimeLevelAndCategory) {
  struct Case {
    int level;
    const char* name;
  };
  // Levels between the named ones show the name of the next higher level: 1 is ERROR, 11 is WARN
  // and 41 is INFO.
  const Case cases[] = {{Logger::kError, "ERROR"},  {1, "ERROR"},
                        {Logger::kWarning, "WARN"}, {11, "WARN"},
                        {Logger::kInfo, "INFO"},    {41, "INFO"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    // Timestamps taken just before and after the call bracket the logged time.
    const std::string before = base::TimeUtil::getCurrentUTCTime().toString();
    Logger::logMessageForCategory("gateway", c.level, "started on port 8443");
    const std::string after = base::TimeUtil::getCurrentUTCTime().toString();
    const auto lines = sink_->lines();
    ASSERT_FALSE(lines.empty());
    const auto& logged = lines.back();
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(logged.line, parts, kLinePattern)) << logged.line;
    // Same fixed-width format, so text order is time order.
    EXPECT_LE(before, parts[1].str());
    EXPECT_LE(parts[1].str(), after);
    EXPECT_EQ(parts[2].str(), c.name);
    EXPECT_EQ(parts[3].str(), "gateway");
    EXPECT_EQ(parts[4].str(), "started on port 8443");
    EXPECT_EQ(logged.level, c.level);
    EXPECT_EQ(logged.category, "gateway");
  }
}

TEST_F(LoggerTest, MessagesWithoutCategoryGoToMain) {
  Logger::logMessage(Logger::kWarning, "plain");
  Logger::logFormattedMessage(Logger::kWarning, "formatted %d", 2);
  const auto lines = sink_->lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& logged : lines) {
    EXPECT_EQ(logged.category, Logger::kDefaultCategory);
    EXPECT_NE(logged.line.find(" WARN [main] "), std::string::npos) << logged.line;
  }
}

TEST_F(LoggerTest, TextIsNeverUsedAsAFormat) {
  // Format specifiers passed as message text or as a %s argument must appear verbatim.
  const std::string hostile = "%s%n%x%%%p %99999999d";
  Logger::logMessage(Logger::kError, hostile);
  Logger::logMessageForCategory("net", Logger::kError, hostile);
  Logger::logFormattedMessage(Logger::kError, "%s", hostile.c_str());
  Logger::logFormattedMessageForCategory("net", Logger::kError, "peer said: %s", hostile.c_str());
  const auto lines = sink_->lines();
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(base::StringUtil::endsWith(lines[i].line, "] " + hostile) ||
                base::StringUtil::endsWith(lines[i].line, "] peer said: " + hostile))
        << lines[i].line;
  }
}

TEST_F(LoggerTest, FormattedMessagesOfAnyLength) {
  // A 5000-character expansion must come through whole. An empty expansion still gives a line
  // ending in "[main] ".
  const std::string longText(5000, 'z');
  Logger::logFormattedMessageForCategory("tls", Logger::kInfo, "%d-%s-%s", 42, "x",
                                         longText.c_str());
  Logger::logFormattedMessage(Logger::kInfo, "%s", "");
  const auto lines = sink_->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(base::StringUtil::endsWith(lines[0].line, "[tls] 42-x-" + longText));
  EXPECT_TRUE(base::StringUtil::endsWith(lines[1].line, "[main] ")) << lines[1].line;
}

TEST_F(LoggerTest, FilteredFormattedMessagesAreNotWritten) {
  // Once the threshold is kError, info and warning lines are dropped on both the formatted paths.
  Logger::setLogThreshold(Logger::kError);
  Logger::logFormattedMessage(Logger::kInfo, "%s", "hidden");
  Logger::logFormattedMessageForCategory("net", Logger::kWarning, "%s", "hidden");
  EXPECT_EQ(sink_->count(), 0u);
}

TEST_F(LoggerTest, WritesWholeLinesToStandardError) {
  Logger::setStandardErrorEnabled(true);
  StderrCapture capture;
  Logger::logMessageForCategory("net", Logger::kError, "first");
  Logger::logMessage(Logger::kInfo, "second %s");
  // kInfo + 1 is above the default threshold, so only two lines are written. Splitting then yields
  // three pieces, the last one empty.
  Logger::logMessage(Logger::kInfo + 1, "filtered");
  const std::string text = capture.text();
  const auto lines = base::StringUtil::split(text, "\n");
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_TRUE(lines[2].empty());
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(lines[0], parts, kLinePattern)) << lines[0];
  EXPECT_EQ(parts[2].str() + " " + parts[3].str() + " " + parts[4].str(), "ERROR net first");
  ASSERT_TRUE(std::regex_match(lines[1], parts, kLinePattern)) << lines[1];
  EXPECT_EQ(parts[2].str() + " " + parts[3].str() + " " + parts[4].str(), "INFO main second %s");
  // The sink saw the same lines, without their newline.
  const auto logged = sink_->lines();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].line, lines[0]);
  EXPECT_EQ(logged[1].line, lines[1]);
}

TEST_F(LoggerTest, StandardErrorCanBeSwitchedOffWhileSinksStillReceive) {
  // Standard error output is not switched on here, so nothing is captured there, while the sink
  // still receives the line.
  StderrCapture capture;
  Logger::logMessage(Logger::kError, "quiet");
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(sink_->count(), 1u);
}

}  // namespace
}  // namespace quarn::logging
