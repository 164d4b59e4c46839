#pragma once
// A source of bytes (a file or a memory block). Not thread-safe; one reader, one user.

#include <cstddef>

#include "quarn/base/SafeByteAllocator.h"

namespace quarn::io {

class IReader {
 public:
  virtual ~IReader() = default;
  // Reads up to `size` bytes into `buffer`; returns the number read, 0 at the end.
  // Raises quarn::exception::IOException on a read failure.
  virtual std::size_t read(unsigned char* buffer, std::size_t size) = 0;
  // Everything from the current position to the end.
  virtual base::SecureBytes readAll() = 0;
};

}  // namespace quarn::io
