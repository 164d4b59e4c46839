/*
 * Counts, in debug builds only, the LayerLock guards each thread holds; release builds always
 * report none.
 */
#include "quarn/io/net/LayerLock.h"

namespace quarn::io {
namespace {

#ifndef NDEBUG
thread_local int held = 0;
#endif

}  // namespace

int LayerLock::heldByThisThread() noexcept {
#ifndef NDEBUG
  return held;
#else
  return 0;
#endif
}

void LayerLock::count([[maybe_unused]] int delta) noexcept {
#ifndef NDEBUG
  held += delta;
#endif
}

}  // namespace quarn::io
