#pragma once
// The layer's security context, for a directory and for memory alike: the two differ only in
// the backend that keeps the sealed objects and in where the description lives (see
// SecurityContextFactory). Thread-safe; held by shared pointer by all its users.

#include <memory>

#include "quarn/core/ISecurityContext.h"
#include "quarn/secureio/SecurityContextSettings.h"
#include "quarn/secureio/storage/CertificateStore.h"
#include "quarn/secureio/storage/ContextDescriptor.h"
#include "quarn/secureio/storage/EncryptedObjectStorage.h"
#include "quarn/secureio/storage/IObjectBackend.h"
#include "quarn/secureio/storage/SettingsStore.h"
#include "quarn/secureio/storage/Storage.h"
#include "quarn/secureio/storage/StorageKeyHolder.h"
#include "quarn/secureio/storage/TokenStore.h"

namespace quarn::secureio::storage {

class SecurityContext final : public core::ISecurityContext {
 public:
  SecurityContext(ContextDescriptor descriptor, std::shared_ptr<IObjectBackend> backend,
                  bool isVolatile);

  bool open(const base::SecureBytes& password) override;
  bool isOpen() const override { return key_->isSet(); }

  std::shared_ptr<core::IStorage> getStorage() const override { return storage_; }
  std::shared_ptr<core::ISettingsStore> getSettingsStore() const override { return settings_; }
  std::shared_ptr<core::ITokenStore> getTokenStore() const override { return tokens_; }
  std::shared_ptr<core::ICertificateStore> getCertificateStore() const override {
    return certificates_;
  }
  SecurityContextSettings& getContextSettings() const override { return contextSettings_; }

 private:
  // Fixed after construction. The storage key, the backend and the object storage are shared
  // among the storage and the stores; all of them live as long as the context.
  const ContextDescriptor descriptor_;
  const std::shared_ptr<IObjectBackend> backend_;
  const std::shared_ptr<StorageKeyHolder> key_;
  const std::shared_ptr<EncryptedObjectStorage> objects_;
  const std::shared_ptr<Storage> storage_;
  const std::shared_ptr<SettingsStore> settings_;
  const std::shared_ptr<TokenStore> tokens_;
  const std::shared_ptr<CertificateStore> certificates_;
  // Thread-safe on its own; mutable because handing it out is no change of the context.
  mutable SecurityContextSettings contextSettings_;
};

}  // namespace quarn::secureio::storage
