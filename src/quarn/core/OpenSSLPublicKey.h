#pragma once
// The layer's public key: its DER SubjectPublicKeyInfo encoding, with the OpenSSL EVP_PKEY behind
// it either decoded up front or, for keys read without the validity check, decoded on first use
// of handle() (an ACL carries thousands of user keys that are only ever compared). The SHA-256
// fingerprint is taken on first request and kept. Immutable as seen from outside; shared between
// threads (the lazy parts are filled in thread-safely, and OpenSSL allows concurrent use of a
// const EVP_PKEY).

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quarn/core/IAsymmetricPublicKey.h"
#include "quarn/core/OpenSSLHandles.h"

namespace quarn::core {

class OpenSSLPublicKey final : public IAsymmetricPublicKey {
 public:
  // `key` holds only the public key that `encoded` (DER SubjectPublicKeyInfo) encodes.
  OpenSSLPublicKey(EvpPkeyPtr key, std::vector<unsigned char> encoded);
  // A key decoded on first use: `encoded` is a structurally sound SubjectPublicKeyInfo of an EC
  // key on the named curve `curveName` (see detail::readNamedCurveKeyInfo).
  OpenSSLPublicKey(std::vector<unsigned char> encoded, std::string curveName);
  ~OpenSSLPublicKey() override;

  OpenSSLPublicKey(const OpenSSLPublicKey&) = delete;
  OpenSSLPublicKey& operator=(const OpenSSLPublicKey&) = delete;

  // Decodes DER SubjectPublicKeyInfo; every byte must belong to it. `keyType` ("EC") restricts
  // the key type, nullptr accepts any. Raises IllegalArgumentException for bytes that are no
  // public key of that type, and CryptoException for an EC key on a known named curve whose
  // point does not decode (not on the curve). No further validity check.
  static std::shared_ptr<OpenSSLPublicKey> decode(const unsigned char* data, std::size_t size,
                                                  const char* keyType);
  // Like decode(data, size, "EC"), except that an EC key on one of the accepted named curves
  // whose encoding is well-formed is taken without OpenSSL: its point is decoded (and, when it
  // is not on the curve, rejected with CryptoException) only when handle() is first called.
  static std::shared_ptr<OpenSSLPublicKey> decodeLazily(const unsigned char* data,
                                                        std::size_t size);

  const std::vector<unsigned char>& getEncoded() const override { return encoded_; }
  std::string getFingerprint(HashUtil::HashAlgorithm algorithm) const override;
  std::string getCurveName() const override { return curveName_; }
  std::string toPEM() const override;
  bool equals(const IAsymmetricPublicKey& other) const override;

  bool isEC() const { return isEC_; }
  // An EC key whose encoding spells out its curve parameters instead of naming the curve.
  bool hasExplicitParameters() const { return explicitParameters_; }
  // Decodes a lazily read key on first call; raises CryptoException when its point is not on
  // its curve (every call, as the key stays unusable).
  EVP_PKEY* handle() const;

 private:
  // Owned; null until a lazily read key is first used. Set once, by whichever thread decodes
  // first (an atomic rather than std::call_once, which not every standard library unwinds
  // cleanly when the decoding throws).
  mutable std::atomic<EVP_PKEY*> key_;
  const std::vector<unsigned char> encoded_;
  // Empty until first asked for; users are looked up by it.
  mutable std::mutex fingerprintMutex_;
  mutable std::string sha256Fingerprint_;
  bool isEC_ = false;
  bool explicitParameters_ = false;
  std::string curveName_;
};

}  // namespace quarn::core
