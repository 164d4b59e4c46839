#pragma once
// Creates and parses keys. Stateless; any thread.
//
// Failures: bytes that are no key raise IllegalArgumentException; a key that parses but fails
// the full point check raises CryptoException.

#include <memory>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/core/IAsymmetricPublicKey.h"
#include "quarn/core/IKeyPair.h"

namespace quarn::core {

class KeyFactory {
 public:
  enum KeyType : int {
    kECP256 = 4,  // prime256v1: the gateway's own keys
    kECP384 = 5,
    kECP521 = 6,
    kECBrainpoolP256 = 7,
    kECBrainpoolP384 = 8,
    kECBrainpoolP512 = 9,
  };

  // Raises IllegalArgumentException for an unsupported type.
  static std::shared_ptr<IKeyPair> generateKeyPair(int keyType);

  // PEM or DER SubjectPublicKeyInfo of an EC key on a named curve, with a full validity check.
  template <typename Bytes>
  static std::shared_ptr<IAsymmetricPublicKey> parseAsymmetricPublicKey(const Bytes& bytes) {
    return parsePublicKey(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), true);
  }
  // Without the check, a well-formed key on one of the accepted named curves is only read
  // structurally: its point is decoded on first cryptographic use, which raises CryptoException
  // when the point is not on the curve. Other keys (explicit parameters) are decoded at once.
  template <typename Bytes>
  static std::shared_ptr<IAsymmetricPublicKey> parseAsymmetricPublicKeyWithoutValidityCheck(
      const Bytes& bytes) {
    return parsePublicKey(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          false);
  }
  static std::shared_ptr<IAsymmetricPublicKey> parsePublicKey(const unsigned char* data,
                                                              std::size_t size, bool checkValidity);

  // Re-encodes a key given with explicit curve parameters under its named curve's OID; a key
  // that already names its curve comes back equal. Raises IllegalArgumentException when the
  // parameters match no named curve.
  static std::shared_ptr<IAsymmetricPublicKey> useNamedCurveForPublicECKey(
      const std::shared_ptr<IAsymmetricPublicKey>& key);

  // A PKCS#8 private key, encrypted with `password` (or plain when the password is empty).
  static std::shared_ptr<IKeyPair> parsePKCS8KeyPair(const base::SecureBytes& bytes,
                                                     const base::SecureBytes& password,
                                                     int encoding);
};

}  // namespace quarn::core
