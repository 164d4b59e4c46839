/*
 * Builds a locked token around a key pair and its certificate, and unlocks it by password. The
 * constructor draws a 16-byte random salt and stores the HMAC-SHA-256 of the password under it.
 * unlock recomputes that digest for a candidate password, compares it in constant time, and then
 * sets the atomic flag that getKeyPair checks.
 */
#include "quarn/core/OpenSSLToken.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "quarn/core/OpenSSLError.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::core {

namespace {
constexpr std::size_t kSaltBytes = 16;
}  // namespace

OpenSSLToken::OpenSSLToken(std::shared_ptr<OpenSSLKeyPair> keyPair,
                           std::shared_ptr<OpenSSLCertificate> certificate,
                           const base::SecureBytes& password)
    : keyPair_(std::move(keyPair)), certificate_(std::move(certificate)), salt_(kSaltBytes) {
  if (!keyPair_ || !certificate_) {
    throw exception::IllegalArgumentException("token needs a key pair and a certificate");
  }
  // The salt must be filled before passwordDigest runs, because the digest is keyed with it.
  if (RAND_bytes(salt_.data(), static_cast<int>(salt_.size())) != 1) {
    detail::throwOpenSSLFailure<exception::CryptoException>("random generator failed");
  }
  verifier_ = passwordDigest(password);
}

// HMAC-SHA-256 keyed with a per-token random salt: the token's memory never holds the
// password, and two tokens under the same password hold different digests.
std::vector<unsigned char> OpenSSLToken::passwordDigest(const base::SecureBytes& password) const {
  std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  // An empty password still needs a non-null data pointer for HMAC; kEmpty supplies one while the
  // length stays zero.
  static const unsigned char kEmpty = 0;
  if (HMAC(EVP_sha256(), salt_.data(), static_cast<int>(salt_.size()),
           password.empty() ? &kEmpty : password.data(), password.size(), digest.data(),
           &length) == nullptr) {
    detail::throwOpenSSLFailure<exception::CryptoException>("cannot digest token password");
  }
  // HMAC writes the real digest length, 32 for SHA-256, into length. The buffer was sized for the
  // largest digest OpenSSL supports.
  digest.resize(length);
  return digest;
}

void OpenSSLToken::unlock(const base::SecureBytes& password) {
  const std::vector<unsigned char> candidate = passwordDigest(password);
  // CRYPTO_memcmp takes the same time wherever the bytes differ. A wrong password leaves unlocked_
  // as it was.
  if (candidate.size() != verifier_.size() ||
      CRYPTO_memcmp(candidate.data(), verifier_.data(), verifier_.size()) != 0) {
    throw exception::SecurityFrameworkRuntimeException("cannot unlock token: wrong password");
  }
  unlocked_.store(true, std::memory_order_release);
}

std::shared_ptr<IKeyPair> OpenSSLToken::getKeyPair() const {
  if (!isUnlocked()) throw exception::IllegalStateException("token is locked");
  return keyPair_;
}

}  // namespace quarn::core
