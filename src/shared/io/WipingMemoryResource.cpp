#include "shared/io/WipingMemoryResource.h"

#include <new>

#include "quarn/base/SafeByteAllocator.h"

namespace zrb::io {

namespace {

// Boost.JSON may name a block's alignment differently when it frees it (1 when taken, 16 when
// given back), so only alignments that plain new cannot give choose the aligned forms.
bool overAligned(std::size_t alignment) {
  return alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__;
}

}  // namespace

void* WipingMemoryResource::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (overAligned(alignment)) return ::operator new(bytes, std::align_val_t(alignment));
  return ::operator new(bytes);
}

void WipingMemoryResource::do_deallocate(void* block, std::size_t bytes, std::size_t alignment) {
  quarn::base::secureWipe(block, bytes);
  if (overAligned(alignment)) {
    ::operator delete(block, std::align_val_t(alignment));
  } else {
    ::operator delete(block);
  }
}

bool WipingMemoryResource::do_is_equal(const boost::json::memory_resource& other) const noexcept {
  // Any instance can free what another allocated.
  return dynamic_cast<const WipingMemoryResource*>(&other) != nullptr;
}

}  // namespace zrb::io
