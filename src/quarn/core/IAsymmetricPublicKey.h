#pragma once
// A public key (EC on a named curve). Immutable; shared freely between threads.

#include <string>
#include <vector>

#include "quarn/core/HashUtil.h"

namespace quarn::core {

class IAsymmetricPublicKey {
 public:
  virtual ~IAsymmetricPublicKey() = default;
  // The key's encoding: DER SubjectPublicKeyInfo. Its Base64 is the "key text".
  virtual const std::vector<unsigned char>& getEncoded() const = 0;
  // Lower-case hex digest of the encoding; SHA-256 (kSHA256) is how users are looked up.
  virtual std::string getFingerprint(HashUtil::HashAlgorithm algorithm) const = 0;
  // The curve's OpenSSL short name ("prime256v1", "secp384r1", "brainpoolP512r1"), or empty
  // when the key carries explicit parameters.
  virtual std::string getCurveName() const = 0;
  // PEM "PUBLIC KEY" text, which KeyFactory::parseAsymmetricPublicKey reads back.
  virtual std::string toPEM() const = 0;
  // Same key material and parameters: compares encodings.
  virtual bool equals(const IAsymmetricPublicKey& other) const = 0;
};

}  // namespace quarn::core
