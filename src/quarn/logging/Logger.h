#pragma once
// Process-wide logger. Levels are numeric: 10 error, 40 warning, 60 information; a message is
// written when its level does not exceed the threshold of its category if that category has one,
// else the global threshold (60 unless set). Every written line goes to standard error as
//   <UTC time with milliseconds> <ERROR|WARN|INFO> [<category>] <text>
// and to each sink registered with LogRegistry. All functions are thread-safe.
//
// The formatted variants are printf-style and checked by the compiler. `logMessage` writes its
// text as is: never pass outside text as a format.

#include <string>
#include <string_view>

namespace quarn::logging {

class Logger {
 public:
  static constexpr int kError = 10;
  static constexpr int kWarning = 40;
  static constexpr int kInfo = 60;
  static constexpr int kDefaultThreshold = 60;
  // The category of messages logged without one.
  static constexpr std::string_view kDefaultCategory = "main";

  static void logMessage(int level, std::string_view text);
  static void logMessageForCategory(std::string_view category, int level, std::string_view text);

  static void logFormattedMessage(int level, const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  static void logFormattedMessageForCategory(const char* category, int level, const char* format,
                                             ...) __attribute__((format(printf, 3, 4)));

  static void setLogThreshold(int level);
  static void setLogThreshold(const std::string& category, int level);
  // Forgets every category threshold and restores the default global one (for tests).
  static void resetLogThresholds();

  // Whether a message of this level and category would be written now.
  static bool isLoggable(std::string_view category, int level);

  // Standard error output can be switched off (benchmarks, tests that log on purpose);
  // registered sinks still receive the lines.
  static void setStandardErrorEnabled(bool enabled);
};

}  // namespace quarn::logging
