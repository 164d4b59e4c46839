#include "quarn/core/HashUtil.h"

#include <openssl/evp.h>

#include <array>

#include "quarn/core/OpenSSLError.h"
#include "quarn/core/OpenSSLHandles.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::core {

namespace {

// Fetched once: an implicit fetch per digest costs OpenSSL 3 a provider look-up and a lock,
// more than hashing a key encoding itself.
const EVP_MD* digestFor(HashUtil::HashAlgorithm algorithm) {
  static const std::array<EvpMdPtr, 5> digests = [] {
    std::array<EvpMdPtr, 5> fetched;
    const char* const names[] = {"SHA1", "SHA2-224", "SHA2-256", "SHA2-384", "SHA2-512"};
    for (std::size_t i = 0; i < fetched.size(); ++i) {
      fetched[i].reset(EVP_MD_fetch(nullptr, names[i], nullptr));
    }
    detail::clearOpenSSLErrors();
    return fetched;
  }();
  const int index = static_cast<int>(algorithm);
  if (index < 0 || index >= static_cast<int>(digests.size())) {
    throw exception::IllegalArgumentException("unknown hash algorithm " + std::to_string(index));
  }
  if (!digests[index]) {
    throw exception::CryptoException("hash algorithm " + std::to_string(index) +
                                     " is not available");
  }
  return digests[index].get();
}

// Writes the digest into `out` (EVP_MAX_MD_SIZE bytes) and returns its length.
unsigned int digestInto(HashUtil::HashAlgorithm algorithm, const unsigned char* data,
                        std::size_t size, unsigned char* out) {
  const EVP_MD* digest = digestFor(algorithm);
  unsigned int length = 0;
  static const unsigned char kEmpty = 0;
  if (EVP_Digest(data != nullptr ? data : &kEmpty, size, out, &length, digest, nullptr) != 1) {
    detail::throwOpenSSLFailure<exception::CryptoException>("hashing failed");
  }
  return length;
}

}  // namespace

std::vector<unsigned char> HashUtil::hash(HashAlgorithm algorithm, const unsigned char* data,
                                          std::size_t size) {
  std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
  out.resize(digestInto(algorithm, data, size, out.data()));
  return out;
}

// Fingerprints are taken for every key of an ACL: no heap buffer for the digest itself.
std::string HashUtil::hexHash(HashAlgorithm algorithm, const unsigned char* data,
                              std::size_t size) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  const unsigned int length = digestInto(algorithm, data, size, digest.data());
  return toHex(digest.data(), length);
}

std::string HashUtil::toHex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(size * 2, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    text[2 * i] = kDigits[data[i] >> 4];
    text[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return text;
}

}  // namespace quarn::core
