/*
 * Keeps sealed objects in a map under one mutex; a write replaces the whole entry, and a read
 * returns a copy.
 */
#include "quarn/secureio/storage/MemoryObjectBackend.h"

namespace quarn::secureio::storage {

void MemoryObjectBackend::write(const std::string& name, const std::vector<unsigned char>& bytes) {
  // Copied before locking, so the lock is held only for the move.
  std::vector<unsigned char> copy = bytes;
  std::lock_guard lock(mutex_);
  objects_[name] = std::move(copy);
}

std::optional<std::vector<unsigned char>> MemoryObjectBackend::read(const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto found = objects_.find(name);
  if (found == objects_.end()) return std::nullopt;
  return found->second;
}

}  // namespace quarn::secureio::storage
