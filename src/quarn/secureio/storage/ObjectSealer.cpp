/*
 * Implements AES-256-GCM sealing and opening with OpenSSL. The constructor fetches the cipher once
 * and checks the key length. seal writes a random nonce, feeds the associated data, encrypts and
 * appends the tag. open splits a block into nonce, ciphertext and tag, sets the expected tag and
 * lets the final step verify it. Each call makes its own cipher context, so the shared key and
 * cipher are only read.
 */
#include "quarn/secureio/storage/ObjectSealer.h"

#include <climits>
#include <string>

#include "quarn/core/OpenSSLError.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/RandomUtil.h"

namespace quarn::secureio::storage {

namespace {

core::EvpCipherPtr fetchCipher() {
  // Fetched once in the constructor, so seal and open need no algorithm lookup.
  core::EvpCipherPtr cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  if (!cipher) {
    core::detail::throwOpenSSLFailure<exception::CryptoException>("AES-256-GCM is not available");
  }
  return cipher;
}

// OpenSSL counts in int.
int checkedLength(std::size_t size) {
  // Example: with 32-bit int, a 3 GiB object exceeds INT_MAX and is refused before OpenSSL sees
  // it.
  if (size > static_cast<std::size_t>(INT_MAX)) {
    throw exception::IllegalArgumentException("Storage object is too large");
  }
  return static_cast<int>(size);
}

// A non-null pointer for OpenSSL, which rejects null input even of length 0.
const unsigned char* nonNull(const unsigned char* data) {
  static const unsigned char kEmpty = 0;
  return data != nullptr ? data : &kEmpty;
}

}  // namespace

ObjectSealer::ObjectSealer(base::SecureBytes key) : key_(std::move(key)), cipher_(fetchCipher()) {
  // Members are initialized first, so a wrong key length is noticed only after the cipher fetch
  // has succeeded.
  if (key_.size() != kKeyBytes) {
    throw exception::IllegalArgumentException("Storage key has the wrong length");
  }
}

std::vector<unsigned char> ObjectSealer::seal(std::string_view associatedData,
                                              const unsigned char* plain, std::size_t size) const {
  const int plainLength = checkedLength(size);
  const int aadLength = checkedLength(associatedData.size());
  // Example: 10 plain bytes give a 38-byte block, with the ciphertext at offset 12 and the tag at
  // offset 22.
  std::vector<unsigned char> sealed(kNonceBytes + size + kTagBytes);
  // A new random nonce for each seal means that sealing the same bytes twice gives different
  // blocks; it is the IV for the init call below.
  io::RandomUtil::fillRandom(sealed.data(), kNonceBytes);

  const core::EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
  int written = 0;
  int finalWritten = 0;
  // The chain stops at the first failing step; the null output on the first update marks
  // associated data, and the sum check makes sure GCM wrote exactly the plain length.
  if (!context ||
      EVP_EncryptInit_ex2(context.get(), cipher_.get(), key_.data(), sealed.data(), nullptr) != 1 ||
      EVP_EncryptUpdate(context.get(), nullptr, &written,
                        reinterpret_cast<const unsigned char*>(associatedData.data()),
                        aadLength) != 1 ||
      EVP_EncryptUpdate(context.get(), sealed.data() + kNonceBytes, &written, nonNull(plain),
                        plainLength) != 1 ||
      EVP_EncryptFinal_ex(context.get(), sealed.data() + kNonceBytes + written, &finalWritten) !=
          1 ||
      written + finalWritten != plainLength ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagBytes),
                          sealed.data() + kNonceBytes + size) != 1) {
    core::detail::throwOpenSSLFailure<exception::CryptoException>(
        "Sealing a storage object failed");
  }
  return sealed;
}

base::SecureBytes ObjectSealer::open(std::string_view associatedData, const unsigned char* sealed,
                                     std::size_t size, std::string_view what) const {
  // Checked before the subtraction, so cipherSize cannot wrap; a block of exactly 28 bytes opens
  // to empty plain bytes.
  if (size < kOverheadBytes) {
    throw exception::IOException("Storage object " + std::string(what) + " is truncated");
  }
  const std::size_t cipherSize = size - kOverheadBytes;
  const int cipherLength = checkedLength(cipherSize);
  const int aadLength = checkedLength(associatedData.size());
  // One spare byte keeps the output pointer non-null for an empty object: OpenSSL reads a null
  // output as "this is associated data".
  base::SecureBytes plain(cipherSize + 1);
  // GCM tags are checked against a copy: OpenSSL's ctrl takes a non-const pointer.
  unsigned char tag[kTagBytes];
  // The tag is the last kTagBytes of the block; the nonce is the first kNonceBytes and goes to the
  // init call directly as the IV.
  std::copy(sealed + kNonceBytes + cipherSize, sealed + size, tag);

  const core::EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
  int written = 0;
  int finalWritten = 0;
  // Failures in this chain are OpenSSL errors and raise CryptoException; GCM reports a tag
  // mismatch only at the final step.
  if (!context ||
      EVP_DecryptInit_ex2(context.get(), cipher_.get(), key_.data(), sealed, nullptr) != 1 ||
      EVP_DecryptUpdate(context.get(), nullptr, &written,
                        reinterpret_cast<const unsigned char*>(associatedData.data()),
                        aadLength) != 1 ||
      EVP_DecryptUpdate(context.get(), plain.data(), &written, nonNull(sealed + kNonceBytes),
                        cipherLength) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagBytes), tag) !=
          1) {
    core::detail::throwOpenSSLFailure<exception::CryptoException>(
        "Opening a storage object failed");
  }
  // The tag is checked here; until it passes, the decrypted bytes must not leave this function.
  if (EVP_DecryptFinal_ex(context.get(), plain.data() + written, &finalWritten) != 1) {
    // Clears the OpenSSL error queue, so this expected authentication failure does not linger into
    // later calls.
    core::detail::clearOpenSSLErrors();
    throw exception::IOException("Storage object " + std::string(what) +
                                 " is damaged or was sealed under another key");
  }
  // Drops the spare byte; GCM writes nothing at the final step, so the plain bytes are as long as
  // the ciphertext.
  plain.resize(cipherSize);
  return plain;
}

}  // namespace quarn::secureio::storage
