#pragma once
// A token: a private key with its certificate, as read from or written to a password-protected
// PKCS#12 file. A token is locked until `unlock` is given its password; only an unlocked token
// hands out its key pair. Thread-safe.

#include <memory>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/core/HashUtil.h"
#include "quarn/core/ICertificate.h"
#include "quarn/core/IKeyPair.h"

namespace quarn::core {

class IToken {
 public:
  virtual ~IToken() = default;
  // Raises SecurityFrameworkRuntimeException when the password is not the token's.
  virtual void unlock(const base::SecureBytes& password) = 0;
  virtual bool isUnlocked() const = 0;
  virtual std::shared_ptr<ICertificate> getCertificate() const = 0;
  virtual std::shared_ptr<IAsymmetricPublicKey> getPublicKey() const = 0;
  // Raises IllegalStateException while the token is locked.
  virtual std::shared_ptr<IKeyPair> getKeyPair() const = 0;
  // Lower-case hex digest of the certificate's DER encoding (kSHA1 for token look-ups).
  virtual std::string getFingerprint(HashUtil::HashAlgorithm algorithm) const = 0;
};

}  // namespace quarn::core
