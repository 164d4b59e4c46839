#pragma once
// The object storage of a security context: whole objects, each named by a storage object
// identifier, kept encrypted and authenticated under the context's password. Owned by the
// context's storage and handed out as a shared pointer; thread-safe.

#include <memory>

#include "quarn/io/IReader.h"
#include "quarn/io/StorageObjectIdentifier.h"

namespace quarn::core {

class IObjectStorage {
 public:
  virtual ~IObjectStorage() = default;

  // Replaces the object with every byte the reader gives. Atomic: after a failure or a crash at
  // any point the storage holds either the old object or the new one, never a mix. Raises
  // IllegalStateException while the context is not open, IOException when writing fails.
  virtual void store(const io::StorageObjectIdentifier& identifier,
                     const std::shared_ptr<io::IReader>& reader) = 0;

  // A reader over exactly the bytes of the last store, or null when there is no such object.
  // Raises IllegalStateException while the context is not open, IOException when the object
  // cannot be read or fails its authentication (tampered, truncated, sealed under another key);
  // wrong bytes are never returned.
  virtual std::shared_ptr<io::IReader> open(const io::StorageObjectIdentifier& identifier) = 0;
};

}  // namespace quarn::core
