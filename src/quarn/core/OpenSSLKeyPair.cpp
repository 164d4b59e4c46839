/*
 * Checks that the owned EVP_PKEY is an EC key that really holds a private scalar, then gets the
 * public half by encoding the key as DER SubjectPublicKeyInfo and decoding those bytes into a
 * separate public-only OpenSSLPublicKey.
 */
#include "quarn/core/OpenSSLKeyPair.h"

#include <openssl/core_names.h>

#include "quarn/core/OpenSSLError.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::core {

namespace {

struct ClearingBignumDeleter {
  void operator()(BIGNUM* number) const noexcept { BN_clear_free(number); }
};

// Asks for the private scalar as a BIGNUM; on a public-only key the query fails and its queued
// error is cleared. The copy is freed with BN_clear_free, so the scalar is wiped from memory.
bool holdsPrivateKey(EVP_PKEY* key) {
  BIGNUM* scalar = nullptr;
  const bool present = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &scalar) == 1;
  std::unique_ptr<BIGNUM, ClearingBignumDeleter> wiped(scalar);
  detail::clearOpenSSLErrors();
  return present;
}

}  // namespace

OpenSSLKeyPair::OpenSSLKeyPair(EvpPkeyPtr privateKey) : privateKey_(std::move(privateKey)) {
  if (!privateKey_ || EVP_PKEY_is_a(privateKey_.get(), "EC") != 1 ||
      !holdsPrivateKey(privateKey_.get())) {
    throw exception::IllegalArgumentException("key pair needs a private EC key");
  }
  // i2d_PUBKEY writes only the public part, so the decoded OpenSSLPublicKey never sees the private
  // scalar.
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(privateKey_.get(), &der);
  OpenSSLBytesPtr owned(der);
  if (length <= 0) {
    detail::throwOpenSSLFailure<exception::CryptoException>("cannot encode public key");
  }
  publicKey_ = OpenSSLPublicKey::decode(der, static_cast<std::size_t>(length), "EC");
}

}  // namespace quarn::core
