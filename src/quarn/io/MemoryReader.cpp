/*
 * Hands out an owned byte block in order, with both read paths advancing one shared position.
 */
#include "quarn/io/MemoryReader.h"

#include <algorithm>
#include <cstring>

namespace quarn::io {

std::size_t MemoryReader::read(unsigned char* buffer, std::size_t size) {
  // Never exceeds the remaining bytes; at the end this is 0, which tells the caller the data is
  // exhausted.
  const std::size_t count = std::min(size, bytes_.size() - position_);
  if (count > 0) std::memcpy(buffer, bytes_.data() + position_, count);
  position_ += count;
  return count;
}

base::SecureBytes MemoryReader::readAll() {
  base::SecureBytes rest(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), bytes_.end());
  position_ = bytes_.size();
  return rest;
}

}  // namespace quarn::io
