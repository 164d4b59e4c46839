#pragma once
// Writes a file atomically: the bytes go to a temporary file beside the target, created with
// O_EXCL, and `close` makes it the target (flush, fsync, rename, fsync of the directory). Until
// then, and whenever something fails, the old target stays as it was and the temporary file is
// removed. Owns its descriptor; not thread-safe.

#include <string>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/io/IWriter.h"
#include "quarn/io/WriterFactory.h"

namespace quarn::io {

class FileWriter final : public IWriter {
 public:
  // Creates the temporary file at once; raises IOException when it cannot.
  // kOwnerOnly: exactly 0600. kDefault: the permission bits of the file being replaced, or
  // 0644 less the umask for a new file.
  FileWriter(std::string path, WriterFactory::FileMode mode);
  ~FileWriter() override;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void write(const unsigned char* data, std::size_t size) override;
  void close() override;

  // The temporary file's path (for tests and diagnostics).
  const std::string& getTemporaryPath() const { return temporaryPath_; }

 private:
  enum class State { kOpen, kCommitted, kFailed };

  void flushBuffer();
  void writeFully(const unsigned char* data, std::size_t size);
  // Closes the descriptor and removes the temporary file; the writer is unusable afterwards.
  void discardTemporaryFile() noexcept;
  [[noreturn]] void fail(const char* what, int error);

  // Fixed after construction.
  const std::string path_;
  std::string temporaryPath_;

  int fd_ = -1;
  State state_ = State::kOpen;
  // Collects small writes so that each system call moves a useful amount; wiped when freed.
  base::SecureBytes buffer_;
};

}  // namespace quarn::io
