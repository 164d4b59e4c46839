#include "quarn/secureio/storage/KeyDerivation.h"

#include <openssl/evp.h>

#include "quarn/core/OpenSSLError.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::secureio::storage {

namespace {

// scrypt needs 128 * r * N bytes (32 MiB for the default parameters) plus a little; OpenSSL's
// default ceiling is exactly 32 MiB, which the defaults would just exceed.
constexpr std::uint64_t kMaxMemoryBytes = 128ULL * 1024 * 1024;

}  // namespace

base::SecureBytes KeyDerivation::deriveKey(const base::SecureBytes& password,
                                           const std::vector<unsigned char>& salt,
                                           const ScryptParameters& parameters,
                                           std::size_t keyBytes) {
  static const char kEmpty = 0;
  base::SecureBytes key(keyBytes);
  const char* const passwordText =
      password.empty() ? &kEmpty : reinterpret_cast<const char*>(password.data());
  if (EVP_PBE_scrypt(passwordText, password.size(), salt.data(), salt.size(), parameters.n,
                     parameters.r, parameters.p, kMaxMemoryBytes, key.data(), key.size()) != 1) {
    core::detail::throwOpenSSLFailure<exception::CryptoException>(
        "Deriving the storage key failed");
  }
  return key;
}

}  // namespace quarn::secureio::storage
