#pragma once
// Writes a token to a writer in a password-protected form. One serializer per write.

#include <memory>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/core/IToken.h"
#include "quarn/core/PasswordPolicy.h"
#include "quarn/io/IWriter.h"

namespace quarn::core {

class TokenSerializer {
 public:
  enum SerializationMode : int {
    // PKCS#12: AES-256-CBC with PBKDF2-HMAC-SHA256 for the key and certificate bags, SHA-256 MAC.
    kPKCS12 = 1,
  };

  // Both must be non-null (IllegalArgumentException).
  TokenSerializer(std::shared_ptr<IToken> token, std::shared_ptr<io::IWriter> writer);

  // Writes the token and closes the writer. The token must be unlocked (IllegalStateException);
  // the password must meet the policy (IllegalArgumentException); an unknown mode raises
  // IllegalArgumentException; encoding failures CryptoException; writing failures IOException.
  void serializeToken(const base::SecureBytes& password, const PasswordPolicy& policy, int mode,
                      int iterations);

 private:
  const std::shared_ptr<IToken> token_;
  const std::shared_ptr<io::IWriter> writer_;
};

}  // namespace quarn::core
