#pragma once
// Seals and opens byte blocks with AES-256-GCM under one storage key. A sealed block is
//   nonce (12 random bytes) | ciphertext | tag (16 bytes)
// and is bound to the associated data it was sealed with (the object's identifier), so a block
// moved under another identifier fails to open like a tampered one. An older sealed copy of
// the same object put back in place (a rollback) still opens: nothing binds a block to its
// version, and doing so would need a versioned manifest, a change of the stored format. The
// context directory is kept to its owner for that reason.
//
// Immutable after construction (the key is wiped when the sealer goes); any thread may seal and
// open at the same time. Internal to the storage.

#include <cstddef>
#include <string_view>
#include <vector>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/core/OpenSSLHandles.h"

namespace quarn::secureio::storage {

class ObjectSealer {
 public:
  static constexpr std::size_t kKeyBytes = 32;
  static constexpr std::size_t kNonceBytes = 12;
  static constexpr std::size_t kTagBytes = 16;
  static constexpr std::size_t kOverheadBytes = kNonceBytes + kTagBytes;

  // `key` must be kKeyBytes long (IllegalArgumentException). Raises CryptoException when
  // OpenSSL offers no AES-256-GCM.
  explicit ObjectSealer(base::SecureBytes key);

  // Raises CryptoException when OpenSSL fails.
  std::vector<unsigned char> seal(std::string_view associatedData, const unsigned char* plain,
                                  std::size_t size) const;

  // The plain bytes. Raises IOException when the block is too short or fails authentication,
  // with `what` (which names the object, never its contents) in the message.
  base::SecureBytes open(std::string_view associatedData, const unsigned char* sealed,
                         std::size_t size, std::string_view what) const;

 private:
  const base::SecureBytes key_;
  const core::EvpCipherPtr cipher_;
};

}  // namespace quarn::secureio::storage
