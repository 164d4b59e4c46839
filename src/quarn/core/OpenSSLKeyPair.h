#pragma once
// The layer's key pair: an OpenSSL EVP_PKEY with its private EC key, and the public key as an
// OpenSSLPublicKey of its own (a separate public-only EVP_PKEY, so that handing out the public
// key never hands out the private one). Immutable; shared between threads.

#include <memory>

#include "quarn/core/IKeyPair.h"
#include "quarn/core/OpenSSLHandles.h"
#include "quarn/core/OpenSSLPublicKey.h"

namespace quarn::core {

class OpenSSLKeyPair final : public IKeyPair {
 public:
  // `privateKey` must hold a private EC key (IllegalArgumentException otherwise).
  explicit OpenSSLKeyPair(EvpPkeyPtr privateKey);

  std::shared_ptr<IAsymmetricPublicKey> getPublicKey() const override { return publicKey_; }

  EVP_PKEY* handle() const { return privateKey_.get(); }
  const std::shared_ptr<OpenSSLPublicKey>& publicKey() const { return publicKey_; }

 private:
  const EvpPkeyPtr privateKey_;
  std::shared_ptr<OpenSSLPublicKey> publicKey_;
};

}  // namespace quarn::core
