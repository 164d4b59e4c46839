#pragma once
// The layer's public key: an OpenSSL EVP_PKEY holding only a public key, decoded once, with its
// DER SubjectPublicKeyInfo encoding and SHA-256 fingerprint kept beside it. Immutable; shared
// between threads (OpenSSL allows concurrent use of a const EVP_PKEY).

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "quarn/core/IAsymmetricPublicKey.h"
#include "quarn/core/OpenSSLHandles.h"

namespace quarn::core {

class OpenSSLPublicKey final : public IAsymmetricPublicKey {
 public:
  // `key` holds only the public key that `encoded` (DER SubjectPublicKeyInfo) encodes.
  OpenSSLPublicKey(EvpPkeyPtr key, std::vector<unsigned char> encoded);

  // Decodes DER SubjectPublicKeyInfo; every byte must belong to it. `keyType` ("EC") restricts
  // the key type, nullptr accepts any. Raises IllegalArgumentException for bytes that are no
  // public key of that type, and CryptoException for an EC key on a known named curve whose
  // point does not decode (not on the curve). No further validity check.
  static std::shared_ptr<OpenSSLPublicKey> decode(const unsigned char* data, std::size_t size,
                                                  const char* keyType);

  const std::vector<unsigned char>& getEncoded() const override { return encoded_; }
  std::string getFingerprint(HashUtil::HashAlgorithm algorithm) const override;
  std::string getCurveName() const override { return curveName_; }
  std::string toPEM() const override;
  bool equals(const IAsymmetricPublicKey& other) const override;

  bool isEC() const { return isEC_; }
  // An EC key whose encoding spells out its curve parameters instead of naming the curve.
  bool hasExplicitParameters() const { return explicitParameters_; }
  EVP_PKEY* handle() const { return key_.get(); }

 private:
  const EvpPkeyPtr key_;
  const std::vector<unsigned char> encoded_;
  // Kept because users are looked up by it.
  const std::string sha256Fingerprint_;
  bool isEC_ = false;
  bool explicitParameters_ = false;
  std::string curveName_;
};

}  // namespace quarn::core
