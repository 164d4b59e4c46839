#pragma once
// Cryptographically strong random bytes from OpenSSL's DRBG. Any thread.

#include <cstddef>

#include "quarn/base/SafeByteAllocator.h"

namespace quarn::io {

class RandomUtil {
 public:
  // Raises CryptoException when the generator fails.
  static base::SecureBytes generateRandomBytes(std::size_t count);
  static void fillRandom(unsigned char* buffer, std::size_t count);
};

}  // namespace quarn::io
