/*
 * Holds the current sealer under a mutex: set replaces it, isSet reports whether one is present,
 * and get returns a shared pointer to it or throws.
 */
#include "quarn/secureio/storage/StorageKeyHolder.h"

#include "quarn/exception/Exceptions.h"

namespace quarn::secureio::storage {

void StorageKeyHolder::set(std::shared_ptr<const ObjectSealer> sealer) {
  std::lock_guard lock(mutex_);
  sealer_ = std::move(sealer);
}

bool StorageKeyHolder::isSet() const {
  std::lock_guard lock(mutex_);
  return sealer_ != nullptr;
}

std::shared_ptr<const ObjectSealer> StorageKeyHolder::get() const {
  std::lock_guard lock(mutex_);
  // Callers keep the returned pointer, so a later set cannot release the sealer during their
  // operation.
  if (!sealer_) throw exception::IllegalStateException("Security context is not open");
  return sealer_;
}

}  // namespace quarn::secureio::storage
