/*
 * Grows the buffer into a fresh block, copying the kept bytes and wiping the old block before it
 * is freed. Shrinking only lowers the size and keeps the block, so a later resize within the
 * capacity allocates nothing.
 */
#include "quarn/base/WipedBuffer.h"

#include <cstring>

#include "quarn/base/SafeByteAllocator.h"

namespace quarn::base {

void WipedBuffer::resize(std::size_t size) {
  if (size > capacity_) {
    auto* larger = new unsigned char[size];
    if (size_ > 0) std::memcpy(larger, data_, size_);
    // The whole old capacity is wiped, not just size_, which also clears bytes left from an
    // earlier, larger size.
    secureWipe(data_, capacity_);
    delete[] data_;
    data_ = larger;
    capacity_ = size;
  }
  size_ = size;
}

void WipedBuffer::release() noexcept {
  secureWipe(data_, capacity_);
  delete[] data_;
  data_ = nullptr;
  size_ = capacity_ = 0;
}

}  // namespace quarn::base
