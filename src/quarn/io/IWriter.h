#pragma once
// A sink of bytes (a file or a memory block). Not thread-safe; one writer, one user.
//
// A file writer never leaves a half-written file: bytes go to a temporary file beside the target,
// and only `close` makes them the target (fsync, then rename over any old file). A writer
// destroyed without `close`, or whose `close` fails, removes its temporary file and leaves the
// old target untouched.

#include <cstddef>

namespace quarn::io {

class IWriter {
 public:
  virtual ~IWriter() = default;
  // Raises quarn::exception::IOException on failure, IllegalStateException after close.
  virtual void write(const unsigned char* data, std::size_t size) = 0;
  // Commits what was written. Raises quarn::exception::IOException on failure. Idempotent.
  virtual void close() = 0;
};

}  // namespace quarn::io
