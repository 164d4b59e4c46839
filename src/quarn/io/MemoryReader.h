#pragma once
// Reads from a byte block it owns. Not thread-safe.

#include "quarn/io/IReader.h"

namespace quarn::io {

class MemoryReader final : public IReader {
 public:
  explicit MemoryReader(base::SecureBytes bytes) : bytes_(std::move(bytes)) {}

  std::size_t read(unsigned char* buffer, std::size_t size) override;
  base::SecureBytes readAll() override;

 private:
  base::SecureBytes bytes_;
  std::size_t position_ = 0;
};

}  // namespace quarn::io
