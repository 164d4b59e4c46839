#pragma once
// Settings of a key-based TLS server stream (the client endpoint): the server demands a client
// certificate and admits the client when the public key of its leaf certificate is one of the
// allowed keys. Chain, issuer and dates are not looked at: the key is the identity, and the
// handshake proves that the client holds it. An empty (or never set) key set admits nobody. See
// TLSContextSettings for ownership and threads.

#include <memory>
#include <vector>

#include "quarn/core/IAsymmetricPublicKey.h"
#include "quarn/secureio/tls/AllowedPublicKeySet.h"
#include "quarn/secureio/tls/ITLSStream.h"
#include "quarn/secureio/tls/TLSServerContextSettings.h"

namespace quarn::secureio {

class TLSKeyBasedServerContextSettings : public TLSServerContextSettings {
 public:
  static std::shared_ptr<TLSKeyBasedServerContextSettings> createSettings() {
    return std::shared_ptr<TLSKeyBasedServerContextSettings>(
        new TLSKeyBasedServerContextSettings());
  }

  // Kept for the callers' sake: a key-based server demands a certificate and admits only an
  // allowed key whatever the type (a client it could not identify would be anybody).
  void setClientAuthenticationRequestType(ITLSStream::ClientAuthenticationRequestType type) {
    requestType_ = type;
  }
  ITLSStream::ClientAuthenticationRequestType getClientAuthenticationRequestType() const {
    return requestType_;
  }

  // Builds the key set from the keys (null entries skipped). With many keys prefer the shared
  // set below, built once per key list.
  void setAllowedClientPublicKeys(
      const std::vector<std::shared_ptr<core::IAsymmetricPublicKey>>& keys) {
    allowedKeys_ = AllowedPublicKeySet::create(keys);
  }
  void setAllowedClientPublicKeys(std::shared_ptr<const AllowedPublicKeySet> keys) {
    allowedKeys_ = std::move(keys);
  }
  // Never null: an empty set until keys are given.
  const std::shared_ptr<const AllowedPublicKeySet>& getAllowedClientPublicKeys() const {
    return allowedKeys_;
  }

 protected:
  TLSKeyBasedServerContextSettings() : allowedKeys_(AllowedPublicKeySet::createFromEncodings({})) {}

 private:
  ITLSStream::ClientAuthenticationRequestType requestType_ = ITLSStream::kRequire;
  std::shared_ptr<const AllowedPublicKeySet> allowedKeys_;
};

}  // namespace quarn::secureio
