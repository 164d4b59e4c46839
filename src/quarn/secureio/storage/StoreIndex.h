#pragma once
// The list of items a store holds, kept as one object beside the items (the object storage
// itself cannot list its objects: their names are digests). One lower-case hexadecimal
// fingerprint per line, in the order the items were added. Stateless; the store that uses it
// serialises its own reads and writes. Internal to the storage.

#include <string>
#include <vector>

#include "quarn/core/IObjectStorage.h"

namespace quarn::secureio::storage {

class StoreIndex {
 public:
  // Empty when the index object does not exist yet. Raises IOException when it is damaged.
  static std::vector<std::string> load(core::IObjectStorage& storage,
                                       const io::StorageObjectIdentifier& identifier);
  static void save(core::IObjectStorage& storage, const io::StorageObjectIdentifier& identifier,
                   const std::vector<std::string>& fingerprints);

  // Lower-case hexadecimal of 1 to 128 digits; the form every store keys its items by.
  static bool isFingerprint(const std::string& text);
};

}  // namespace quarn::secureio::storage
