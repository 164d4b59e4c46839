#pragma once
// A security context: a password-protected storage (a directory, or memory only for a volatile
// context) with the settings, token and certificate stores kept in it, and the settings that
// hold for the life of the process only (trusted roots, TLS settings, proxy, host-to-token
// bindings; see quarn::secureio::SecurityContextSettings).
//
// Made by quarn::secureio::SecurityContextFactory and held by shared pointer by everyone who
// uses it; thread-safe. The stores can be taken at any time, but their operations raise
// IllegalStateException until `open` has succeeded.

#include <memory>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/core/ICertificateStore.h"
#include "quarn/core/ISettingsStore.h"
#include "quarn/core/IStorage.h"
#include "quarn/core/ITokenStore.h"

namespace quarn::secureio {
class SecurityContextSettings;
}  // namespace quarn::secureio

namespace quarn::core {

class ISecurityContext {
 public:
  virtual ~ISecurityContext() = default;

  // Unlocks the storage: true when `password` is the context's password, false otherwise (a
  // failed attempt leaves the context as it was). Opening an open context again checks the
  // password again. Costs one key derivation (scrypt: about 32 MiB and a tenth of a second).
  // Raises CryptoException when the key derivation fails.
  virtual bool open(const base::SecureBytes& password) = 0;
  virtual bool isOpen() const = 0;

  virtual std::shared_ptr<IStorage> getStorage() const = 0;
  virtual std::shared_ptr<ISettingsStore> getSettingsStore() const = 0;
  virtual std::shared_ptr<ITokenStore> getTokenStore() const = 0;
  virtual std::shared_ptr<ICertificateStore> getCertificateStore() const = 0;

  // The in-memory settings; usable whether or not the context is open. Lives as long as the
  // context.
  virtual secureio::SecurityContextSettings& getContextSettings() const = 0;
};

}  // namespace quarn::core
