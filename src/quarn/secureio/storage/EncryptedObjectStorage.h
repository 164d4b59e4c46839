#pragma once
// The object storage of a security context: each object sealed on its own (ObjectSealer) and
// kept by the backend under the hexadecimal SHA-256 of its identifier's encoding. The stored
// form is
//   "QSO1" | nonce | ciphertext | tag
// sealed with "QSO1" and the identifier's encoding as associated data, so an object copied to
// another identifier's file does not open. Owned by the context's storage; thread-safe.

#include <memory>
#include <string>

#include "quarn/core/IObjectStorage.h"
#include "quarn/secureio/storage/IObjectBackend.h"
#include "quarn/secureio/storage/StorageKeyHolder.h"

namespace quarn::secureio::storage {

class EncryptedObjectStorage final : public core::IObjectStorage {
 public:
  // Both are shared with the context that made this storage.
  EncryptedObjectStorage(std::shared_ptr<IObjectBackend> backend,
                         std::shared_ptr<const StorageKeyHolder> key);

  void store(const io::StorageObjectIdentifier& identifier,
             const std::shared_ptr<io::IReader>& reader) override;
  std::shared_ptr<io::IReader> open(const io::StorageObjectIdentifier& identifier) override;

  // The backend's name of an object: 64 lower-case hexadecimal digits.
  static std::string objectName(const io::StorageObjectIdentifier& identifier);

 private:
  const std::shared_ptr<IObjectBackend> backend_;
  const std::shared_ptr<const StorageKeyHolder> key_;
};

}  // namespace quarn::secureio::storage
