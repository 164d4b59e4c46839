#pragma once
// The layer's certificate: an OpenSSL X509, decoded once, with its DER encoding, names and public
// key kept beside it. Immutable; shared between threads.

#include <memory>
#include <string>
#include <vector>

#include "quarn/core/ICertificate.h"
#include "quarn/core/OpenSSLDistinguishedName.h"
#include "quarn/core/OpenSSLHandles.h"
#include "quarn/core/OpenSSLPublicKey.h"

namespace quarn::core {

class OpenSSLCertificate final : public ICertificate {
 public:
  // Takes ownership of `certificate` (non-null).
  explicit OpenSSLCertificate(X509Ptr certificate);

  const std::vector<unsigned char>& getEncoded() const override { return encoded_; }
  std::string toPEM() const override;
  // Raises CryptoException when OpenSSL cannot decode the certificate's key (unknown type).
  std::shared_ptr<IAsymmetricPublicKey> getPublicKey() const override;
  std::shared_ptr<IDistinguishedName> getSubject() const override { return subject_; }
  std::shared_ptr<IDistinguishedName> getIssuer() const override { return issuer_; }
  std::string getSerialNumber() const override { return serialNumber_; }
  base::TimeStamp getNotBefore() const override { return notBefore_; }
  base::TimeStamp getNotAfter() const override { return notAfter_; }
  std::string getFingerprint(HashUtil::HashAlgorithm algorithm) const override;
  bool equals(const ICertificate& other) const override;

  X509* handle() const { return certificate_.get(); }

 private:
  const X509Ptr certificate_;
  std::vector<unsigned char> encoded_;
  // Null when OpenSSL does not know the key's algorithm.
  std::shared_ptr<OpenSSLPublicKey> publicKey_;
  std::shared_ptr<OpenSSLDistinguishedName> subject_;
  std::shared_ptr<OpenSSLDistinguishedName> issuer_;
  std::string serialNumber_;
  base::TimeStamp notBefore_;
  base::TimeStamp notAfter_;
};

}  // namespace quarn::core
