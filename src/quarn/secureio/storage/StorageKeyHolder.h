#pragma once
// The storage key of one security context once it has opened, shared by the context and its
// object storage. Thread-safe: the sealer is replaced as a whole, and users keep the one they
// took for the length of their operation. Internal to the storage.

#include <memory>
#include <mutex>

#include "quarn/secureio/storage/ObjectSealer.h"

namespace quarn::secureio::storage {

class StorageKeyHolder {
 public:
  void set(std::shared_ptr<const ObjectSealer> sealer);
  bool isSet() const;
  // Raises IllegalStateException while the context is not open.
  std::shared_ptr<const ObjectSealer> get() const;

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_; null until the context opens.
  std::shared_ptr<const ObjectSealer> sealer_;
};

}  // namespace quarn::secureio::storage
