#pragma once
// A byte buffer for secrets whose growth zeroes nothing: what a reader decrypts into would
// otherwise be zeroed as the buffer grows (as SecureBytes does) only to be overwritten at once.
// Like SecureBytes, its memory is wiped before it goes back to the heap, whenever that happens
// (growth into a larger block, release, destruction). Not thread-safe.

#include <cstddef>

namespace quarn::base {

class WipedBuffer {
 public:
  WipedBuffer() = default;
  ~WipedBuffer() { release(); }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;

  unsigned char* data() noexcept { return data_; }
  const unsigned char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }

  // Sets the size. The first min(old, new size) bytes are kept; bytes beyond the old size hold
  // whatever the memory held (the caller writes them). Raises std::bad_alloc like a vector.
  void resize(std::size_t size);
  // Wipes and frees the memory.
  void release() noexcept;

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace quarn::base
