/*
 * Fills buffers from OpenSSL's RAND_bytes, splitting large requests into chunks and turning any
 * failure into CryptoException.
 */
#include "quarn/io/RandomUtil.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

#include "quarn/exception/Exceptions.h"

namespace quarn::io {

base::SecureBytes RandomUtil::generateRandomBytes(std::size_t count) {
  base::SecureBytes bytes(count);
  fillRandom(bytes.data(), bytes.size());
  return bytes;
}

void RandomUtil::fillRandom(unsigned char* buffer, std::size_t count) {
  while (count > 0) {
    // RAND_bytes takes an int length, so counts above INT_MAX are drawn in INT_MAX pieces.
    const int chunk = count > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
    if (RAND_bytes(buffer, chunk) != 1) {
      ERR_clear_error();
      throw exception::CryptoException("The random number generator failed");
    }
    buffer += chunk;
    count -= static_cast<std::size_t>(chunk);
  }
}

}  // namespace quarn::io
