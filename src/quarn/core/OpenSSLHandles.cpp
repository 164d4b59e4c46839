#include "quarn/core/OpenSSLHandles.h"

#include "quarn/core/OpenSSLCertificate.h"
#include "quarn/core/OpenSSLError.h"
#include "quarn/core/OpenSSLKeyPair.h"
#include "quarn/core/OpenSSLPublicKey.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::core {

EVP_PKEY* publicKeyHandle(const IAsymmetricPublicKey& key) {
  const auto* ours = dynamic_cast<const OpenSSLPublicKey*>(&key);
  if (ours == nullptr) {
    throw exception::IllegalArgumentException("public key is not of this platform");
  }
  return ours->handle();
}

EVP_PKEY* privateKeyHandle(const IKeyPair& keyPair) {
  const auto* ours = dynamic_cast<const OpenSSLKeyPair*>(&keyPair);
  if (ours == nullptr) {
    throw exception::IllegalArgumentException("key pair is not of this platform");
  }
  return ours->handle();
}

X509* certificateHandle(const ICertificate& certificate) {
  const auto* ours = dynamic_cast<const OpenSSLCertificate*>(&certificate);
  if (ours == nullptr) {
    throw exception::IllegalArgumentException("certificate is not of this platform");
  }
  return ours->handle();
}

std::shared_ptr<IAsymmetricPublicKey> publicKeyFromHandle(EVP_PKEY* key) {
  if (key == nullptr) throw exception::IllegalArgumentException("public key handle is null");
  // Re-decoding the encoding yields a public-only key even when `key` holds a private one.
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  OpenSSLBytesPtr owned(der);
  if (length <= 0) {
    detail::throwOpenSSLFailure<exception::IllegalArgumentException>(
        "key handle has no encodable public key");
  }
  return OpenSSLPublicKey::decode(der, static_cast<std::size_t>(length), nullptr);
}

std::shared_ptr<IKeyPair> keyPairFromHandle(EVP_PKEY* key) {
  if (key == nullptr || EVP_PKEY_up_ref(key) != 1) {
    throw exception::IllegalArgumentException("key pair handle is null");
  }
  return std::make_shared<OpenSSLKeyPair>(EvpPkeyPtr(key));
}

std::shared_ptr<ICertificate> certificateFromHandle(X509* certificate) {
  if (certificate == nullptr || X509_up_ref(certificate) != 1) {
    throw exception::IllegalArgumentException("certificate handle is null");
  }
  return std::make_shared<OpenSSLCertificate>(X509Ptr(certificate));
}

}  // namespace quarn::core
