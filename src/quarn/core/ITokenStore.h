#pragma once
// The tokens of a security context (private keys with their certificates), kept as
// password-protected PKCS#12 objects in the context's storage and found by fingerprint. Tokens
// come back unlocked. Owned by the context; thread-safe.

#include <memory>
#include <string>
#include <vector>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/core/IToken.h"

namespace quarn::core {

class ITokenStore {
 public:
  // The fingerprint by which tokens are found: HashUtil::kSHA1 of the certificate.
  static constexpr HashUtil::HashAlgorithm kFingerprintAlgorithm = HashUtil::kSHA1;

  virtual ~ITokenStore() = default;

  // Reads every stored token into memory, so that look-ups need no storage access and a damaged
  // token shows at once (IOException). Look-ups work without it too. Raises
  // IllegalStateException while the context is not open.
  virtual void initialize() = 0;

  // Adds (or replaces) a token, which must be unlocked (IllegalStateException otherwise).
  // Raises IllegalArgumentException for a null token, IOException when writing fails.
  virtual void addToken(const std::shared_ptr<IToken>& token) = 0;
  // The same for a token that may still be locked: it is unlocked with `password` first (a wrong
  // password raises SecurityFrameworkRuntimeException and stores nothing).
  virtual void addToken(const std::shared_ptr<IToken>& token,
                        const base::SecureBytes& password) = 0;

  // The token whose fingerprint (lower- or upper-case hex) this is, unlocked. Raises
  // TokenException when there is none, IOException when it is damaged.
  virtual std::shared_ptr<IToken> findTokenByFingerprint(const std::string& fingerprint) = 0;

  // Fingerprints of the stored tokens, in the order they were first added.
  virtual std::vector<std::string> getTokenFingerprints() = 0;
};

}  // namespace quarn::core
