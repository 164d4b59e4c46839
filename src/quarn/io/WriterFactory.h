#pragma once
// Creates writers. Stateless; any thread.

#include <memory>
#include <string>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/io/IWriter.h"

namespace quarn::io {

// Collects the bytes in memory; `getBytes` is valid before and after close.
class IMemoryWriter : public IWriter {
 public:
  virtual const base::SecureBytes& getBytes() const = 0;
};

class WriterFactory {
 public:
  enum class FileMode {
    kDefault,    // 0644 before the umask, or the mode of the file it replaces
    kOwnerOnly,  // 0600 whatever the umask: for tokens, keys and configuration with passwords
  };
  // Creates the temporary file at once, so an unwritable directory fails here with IOException.
  static std::shared_ptr<IWriter> createFileWriter(const std::string& path,
                                                   FileMode mode = FileMode::kDefault);
  static std::shared_ptr<IMemoryWriter> createMemoryWriter();
};

}  // namespace quarn::io
