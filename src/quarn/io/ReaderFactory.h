#pragma once
// Creates readers. Stateless; any thread.

#include <memory>
#include <string>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/io/IReader.h"

namespace quarn::io {

class ReaderFactory {
 public:
  // Opens the file now: a missing file raises FileNotFoundException, any other failure
  // (no permission, a directory) IOException.
  static std::shared_ptr<IReader> createFileReader(const std::string& path);
  // The reader keeps its own copy of the bytes.
  static std::shared_ptr<IReader> createMemoryReader(base::SecureBytes bytes);
};

}  // namespace quarn::io
