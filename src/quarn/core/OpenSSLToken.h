#pragma once
// The layer's token: a key pair with its certificate, locked under a password. The password
// itself is not kept, only a salted digest to check `unlock` against. Thread-safe: everything
// but the lock state is fixed after construction, and that is atomic.

#include <atomic>
#include <memory>
#include <vector>

#include "quarn/core/IToken.h"
#include "quarn/core/OpenSSLCertificate.h"
#include "quarn/core/OpenSSLKeyPair.h"

namespace quarn::core {

class OpenSSLToken final : public IToken {
 public:
  // The key pair must belong to the certificate (the caller has checked). The token starts
  // locked under `password`.
  OpenSSLToken(std::shared_ptr<OpenSSLKeyPair> keyPair,
               std::shared_ptr<OpenSSLCertificate> certificate, const base::SecureBytes& password);

  void unlock(const base::SecureBytes& password) override;
  bool isUnlocked() const override { return unlocked_.load(std::memory_order_acquire); }
  std::shared_ptr<ICertificate> getCertificate() const override { return certificate_; }
  std::shared_ptr<IAsymmetricPublicKey> getPublicKey() const override {
    return keyPair_->getPublicKey();
  }
  std::shared_ptr<IKeyPair> getKeyPair() const override;
  std::string getFingerprint(HashUtil::HashAlgorithm algorithm) const override {
    return certificate_->getFingerprint(algorithm);
  }

 private:
  std::vector<unsigned char> passwordDigest(const base::SecureBytes& password) const;

  // Fixed after construction.
  const std::shared_ptr<OpenSSLKeyPair> keyPair_;
  const std::shared_ptr<OpenSSLCertificate> certificate_;
  std::vector<unsigned char> salt_;
  std::vector<unsigned char> verifier_;

  std::atomic<bool> unlocked_{false};
};

}  // namespace quarn::core
