#pragma once
// Layer-internal: the process-wide I/O thread log behind IOContextFactory::getIOThreadLog, a
// bounded list of lines (off until given a capacity). Thread-safe.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::io {

class IOThreadLog {
 public:
  static void setCapacity(std::size_t lines);
  static bool isEnabled() noexcept;
  // Prefixes the line with the UTC time; drops the oldest line when full.
  static void append(std::string_view line);
  static std::string getText();
};

}  // namespace quarn::io
