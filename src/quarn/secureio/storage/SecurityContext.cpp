/*
 * Builds a context and unlocks it. The constructor makes one empty key holder and one object
 * storage, which the storage and the three stores share. open checks the password against the
 * descriptor. On success it puts the sealer in the holder, where all of them see it, and then
 * clears the backend's leftovers.
 */
#include "quarn/secureio/storage/SecurityContext.h"

namespace quarn::secureio::storage {

SecurityContext::SecurityContext(ContextDescriptor descriptor,
                                 std::shared_ptr<IObjectBackend> backend, bool isVolatile)
    : descriptor_(std::move(descriptor)),
      backend_(std::move(backend)),
      key_(std::make_shared<StorageKeyHolder>()),
      objects_(std::make_shared<EncryptedObjectStorage>(backend_, key_)),
      storage_(std::make_shared<Storage>(objects_, isVolatile)),
      settings_(std::make_shared<SettingsStore>(objects_)),
      tokens_(std::make_shared<TokenStore>(objects_)),
      certificates_(std::make_shared<CertificateStore>(objects_)) {}

bool SecurityContext::open(const base::SecureBytes& password) {
  auto key = descriptor_.unlock(password);
  if (!key) return false;
  key_->set(std::make_shared<const ObjectSealer>(std::move(*key)));
  // Leftovers are removed only after a successful unlock, so a wrong password changes nothing in
  // the backend.
  backend_->removeStaleLeftovers();
  return true;
}

}  // namespace quarn::secureio::storage
