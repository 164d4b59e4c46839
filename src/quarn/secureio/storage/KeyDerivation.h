#pragma once
// Turns a storage password into the storage key with scrypt. Stateless; any thread. Each call
// costs about 32 MiB of memory and a tenth of a second of one core by design.

#include <cstdint>
#include <vector>

#include "quarn/base/SafeByteAllocator.h"

namespace quarn::secureio::storage {

struct ScryptParameters {
  std::uint64_t n = 0;
  std::uint64_t r = 0;
  std::uint64_t p = 0;

  friend bool operator==(const ScryptParameters&, const ScryptParameters&) = default;
};

class KeyDerivation {
 public:
  // The parameters of every context this layer creates: N = 2^15, r = 8, p = 1.
  static constexpr ScryptParameters kDefaultParameters{32768, 8, 1};
  static constexpr std::size_t kSaltBytes = 16;

  // A key of `keyBytes` bytes. Raises CryptoException when OpenSSL refuses (out of memory,
  // parameters beyond its limits).
  static base::SecureBytes deriveKey(const base::SecureBytes& password,
                                     const std::vector<unsigned char>& salt,
                                     const ScryptParameters& parameters, std::size_t keyBytes);
};

}  // namespace quarn::secureio::storage
