/*
 * Appends written bytes to an owned block until close, after which any write throws
 * IllegalStateException.
 */
#include "quarn/io/MemoryWriter.h"

#include "quarn/exception/Exceptions.h"

namespace quarn::io {

void MemoryWriter::write(const unsigned char* data, std::size_t size) {
  if (closed_) throw exception::IllegalStateException("Write to a closed memory writer");
  if (size > 0) bytes_.insert(bytes_.end(), data, data + size);
}

}  // namespace quarn::io
