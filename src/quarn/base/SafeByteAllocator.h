#pragma once
// Allocator for buffers that hold secrets (passwords, private keys, decrypted file contents):
// memory is wiped before it goes back to the heap, so a secret does not outlive its vector.

#include <cstddef>
#include <new>
#include <vector>

namespace quarn::base {

// Overwrites `size` bytes at `data` in a way the optimiser may not remove.
void secureWipe(void* data, std::size_t size) noexcept;

template <typename T>
class SafeByteAllocator {
 public:
  using value_type = T;

  SafeByteAllocator() noexcept = default;
  template <typename U>
  SafeByteAllocator(const SafeByteAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }

  void deallocate(T* p, std::size_t n) noexcept {
    secureWipe(p, n * sizeof(T));
    ::operator delete(p);
  }

  template <typename U>
  bool operator==(const SafeByteAllocator<U>&) const noexcept {
    return true;
  }
};

// The byte vector used for every secret in the system.
using SecureBytes = std::vector<unsigned char, SafeByteAllocator<unsigned char>>;

}  // namespace quarn::base
