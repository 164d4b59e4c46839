#pragma once
// Creates running I/O contexts and keeps the process-wide I/O thread log. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "quarn/io/net/IIOContext.h"

namespace quarn::io {

class IOContextFactory {
 public:
  // A context whose `threads` worker threads already run (at least one thread is started even
  // for 0). The second value is accepted and ignored.
  static std::shared_ptr<IIOContext> createIOContext(std::uint8_t threads, std::uint8_t reserved);

  // Turns on the I/O thread log, kept to the last `lines` lines (0 turns it off and clears it).
  // While on, every worker thread of every context writes a line when it starts and stops, and
  // each context adds one statistics line per worker thread every ten seconds.
  static void enableIOThreadStatistics(std::size_t lines);

  // The I/O thread log, oldest line first, each line ending with a newline; empty when off.
  static std::string getIOThreadLog();
};

}  // namespace quarn::io
