#pragma once
// A private key with its public key. Immutable; shared between threads. The private key never
// leaves the object except through the serialisers that encrypt it.

#include <memory>

#include "quarn/core/IAsymmetricPublicKey.h"

namespace quarn::core {

class IKeyPair {
 public:
  // Encodings of a PKCS#8 key pair file.
  enum Encoding : int { kPEM = 0, kDER = 1 };

  virtual ~IKeyPair() = default;
  virtual std::shared_ptr<IAsymmetricPublicKey> getPublicKey() const = 0;
};

}  // namespace quarn::core
