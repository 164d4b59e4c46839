#pragma once
// Collects written bytes in a block it owns. Not thread-safe.

#include "quarn/io/WriterFactory.h"

namespace quarn::io {

class MemoryWriter final : public IMemoryWriter {
 public:
  void write(const unsigned char* data, std::size_t size) override;
  void close() override { closed_ = true; }
  const base::SecureBytes& getBytes() const override { return bytes_; }

 private:
  base::SecureBytes bytes_;
  bool closed_ = false;
};

}  // namespace quarn::io
