#pragma once
// Looks into every block the C++ heap gives back and counts those that still hold one of a few
// marker texts: proof that a secret was wiped before its memory was freed. It replaces the
// global allocation functions, which holds for the whole process: include it in exactly one
// source file of a test program of its own (not under ThreadSanitizer, whose runtime defines
// them itself). A FreedBlockScan counts while it lives; one at a time, on the test's thread.

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>
#include <vector>

// The replacements below use malloc and free throughout; the sanitizer's own operator new must
// not be mixed with them.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }

namespace zrb::testing::freed_blocks {

// The markers of the scan that runs; null when none does.
std::atomic<const std::vector<std::string_view>*> markers{nullptr};
std::atomic<int> blocksWithMarker{0};
std::atomic<long> blocksScanned{0};

void* allocate(std::size_t size, std::size_t alignment) {
  void* block = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    block = std::malloc(size == 0 ? 1 : size);
  } else if (::posix_memalign(&block, alignment, size == 0 ? alignment : size) != 0) {
    block = nullptr;
  }
  if (block == nullptr) throw std::bad_alloc();
  // Whatever an earlier owner left in the block must not count against this one.
  std::memset(block, 0, ::malloc_usable_size(block));
  return block;
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  if (const auto* texts = markers.load(std::memory_order_acquire)) {
    const std::string_view bytes(static_cast<const char*>(block), ::malloc_usable_size(block));
    blocksScanned.fetch_add(1, std::memory_order_relaxed);
    for (const std::string_view marker : *texts) {
      if (bytes.find(marker) != std::string_view::npos) {
        blocksWithMarker.fetch_add(1, std::memory_order_relaxed);
        break;
      }
    }
  }
  std::free(block);
}

}  // namespace zrb::testing::freed_blocks

void* operator new(std::size_t size) { return zrb::testing::freed_blocks::allocate(size, 0); }
void* operator new[](std::size_t size) { return zrb::testing::freed_blocks::allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return zrb::testing::freed_blocks::allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return zrb::testing::freed_blocks::allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return zrb::testing::freed_blocks::allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return zrb::testing::freed_blocks::allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept { zrb::testing::freed_blocks::release(block); }
void operator delete[](void* block) noexcept { zrb::testing::freed_blocks::release(block); }
void operator delete(void* block, std::size_t) noexcept {
  zrb::testing::freed_blocks::release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  zrb::testing::freed_blocks::release(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  zrb::testing::freed_blocks::release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  zrb::testing::freed_blocks::release(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  zrb::testing::freed_blocks::release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  zrb::testing::freed_blocks::release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  zrb::testing::freed_blocks::release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  zrb::testing::freed_blocks::release(block);
}

namespace zrb::testing {

// Counts the blocks freed with a marker in them while it lives.
class FreedBlockScan {
 public:
  explicit FreedBlockScan(std::initializer_list<std::string_view> markers)
      : markers_(markers) {
    freed_blocks::blocksWithMarker = 0;
    freed_blocks::blocksScanned = 0;
    freed_blocks::markers.store(&markers_, std::memory_order_release);
  }
  ~FreedBlockScan() { freed_blocks::markers.store(nullptr, std::memory_order_release); }
  FreedBlockScan(const FreedBlockScan&) = delete;
  FreedBlockScan& operator=(const FreedBlockScan&) = delete;

  int blocksWithMarker() const { return freed_blocks::blocksWithMarker.load(); }
  long blocksScanned() const { return freed_blocks::blocksScanned.load(); }

 private:
  const std::vector<std::string_view> markers_;
};

}  // namespace zrb::testing
