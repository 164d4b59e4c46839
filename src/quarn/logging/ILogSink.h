#pragma once
// A destination for log lines besides standard error. Sinks are called with the logger's output
// lock held, one line at a time, from whichever thread logged; they must not log themselves.

#include <string>
#include <string_view>

namespace quarn::logging {

class ILogSink {
 public:
  virtual ~ILogSink() = default;
  virtual const std::string& getName() const = 0;
  // `line` is the complete formatted line without its trailing newline.
  virtual void write(int level, std::string_view category, std::string_view line) = 0;
};

}  // namespace quarn::logging
