#pragma once
// Reads a regular file through a POSIX descriptor. Owns the descriptor; not thread-safe.

#include <string>

#include "quarn/io/IReader.h"

namespace quarn::io {

class FileReader final : public IReader {
 public:
  // Opens the file now: a missing file raises FileNotFoundException, any other failure
  // (no permission, a directory) IOException.
  explicit FileReader(std::string path);
  ~FileReader() override;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  std::size_t read(unsigned char* buffer, std::size_t size) override;
  base::SecureBytes readAll() override;

 private:
  const std::string path_;
  int fd_ = -1;
};

}  // namespace quarn::io
