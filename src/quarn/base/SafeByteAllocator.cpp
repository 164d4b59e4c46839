/*
 * Wipes memory through OpenSSL's cleanse routine; a null pointer or a zero size does nothing.
 */
#include "quarn/base/SafeByteAllocator.h"

#include <openssl/crypto.h>

namespace quarn::base {

void secureWipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace quarn::base
