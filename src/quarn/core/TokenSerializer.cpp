/*
 * Encodes an unlocked token's key and certificate into one password-protected PKCS#12 structure,
 * hands its DER bytes to the writer given at construction, then closes that writer. The
 * constructor only checks the two handles. serializeToken checks the mode, the iteration count,
 * the password and the lock state before any OpenSSL work, so a rejected call writes nothing.
 */
#include "quarn/core/TokenSerializer.h"

#include <openssl/pkcs12.h>

#include "quarn/core/OpenSSLError.h"
#include "quarn/core/OpenSSLHandles.h"
#include "quarn/core/PasswordText.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::core {

TokenSerializer::TokenSerializer(std::shared_ptr<IToken> token, std::shared_ptr<io::IWriter> writer)
    : token_(std::move(token)), writer_(std::move(writer)) {
  if (!token_) throw exception::IllegalArgumentException("token to serialise is null");
  if (!writer_) throw exception::IllegalArgumentException("token writer is null");
}

void TokenSerializer::serializeToken(const base::SecureBytes& password,
                                     const PasswordPolicy& policy, int mode, int iterations) {
  // kPKCS12 is the only mode. The mode and iteration checks come before the password policy, so a
  // bad mode is reported even when the password is also weak.
  if (mode != kPKCS12) {
    throw exception::IllegalArgumentException("unknown token serialisation mode " +
                                              std::to_string(mode));
  }
  if (iterations < 1) {
    throw exception::IllegalArgumentException("iteration count must be positive");
  }
  policy.check(password);
  if (!token_->isUnlocked()) throw exception::IllegalStateException("token is locked");
  const detail::PasswordText text(password);
  EVP_PKEY* key = privateKeyHandle(*token_->getKeyPair());
  X509* certificate = certificateHandle(*token_->getCertificate());

  // PBES2 (PBKDF2 with HMAC-SHA-256, AES-256-CBC) for both bags; the MAC is set separately
  // because the default one would be SHA-1.
  Pkcs12Ptr container(PKCS12_create_ex(text.get(), nullptr, key, certificate, nullptr,
                                       NID_aes_256_cbc, NID_aes_256_cbc, iterations, -1, 0, nullptr,
                                       nullptr));
  // The MAC iteration count of -1 passed to PKCS12_create_ex leaves the container without a MAC.
  // PKCS12_set_mac then adds one over SHA-256 with the same iteration count.
  if (!container ||
      PKCS12_set_mac(container.get(), text.get(), -1, nullptr, 0, iterations, EVP_sha256()) != 1) {
    detail::throwOpenSSLFailure<exception::CryptoException>("cannot build PKCS#12 token");
  }
  unsigned char* der = nullptr;
  const int length = i2d_PKCS12(container.get(), &der);
  // The encoded buffer is handed to owned before the length check and ahead of every throw below.
  OpenSSLBytesPtr owned(der);
  if (length <= 0) detail::throwOpenSSLFailure<exception::CryptoException>("cannot encode token");
  writer_->write(der, static_cast<std::size_t>(length));
  // Closing commits the bytes. For a FileWriter this is the rename over the target, so a failed
  // write leaves the old file in place.
  writer_->close();
}

}  // namespace quarn::core
