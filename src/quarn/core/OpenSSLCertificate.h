#pragma once
// The layer's certificate: an OpenSSL X509, decoded once, with its public key, serial number and
// validity kept beside it. The DER encoding and the names are made on first use: a TLS server
// keeps its client's certificate for the whole connection, and most are never asked for either
// (the two names alone cost as much memory as the rest). Immutable; shared between threads.

#include <memory>
#include <mutex>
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

  const std::vector<unsigned char>& getEncoded() const override;
  std::string toPEM() const override;
  // Raises CryptoException when OpenSSL cannot decode the certificate's key (unknown type).
  std::shared_ptr<IAsymmetricPublicKey> getPublicKey() const override;
  std::shared_ptr<IDistinguishedName> getSubject() const override;
  std::shared_ptr<IDistinguishedName> getIssuer() const override;
  std::string getSerialNumber() const override { return serialNumber_; }
  base::TimeStamp getNotBefore() const override { return notBefore_; }
  base::TimeStamp getNotAfter() const override { return notAfter_; }
  std::string getFingerprint(HashUtil::HashAlgorithm algorithm) const override;
  bool equals(const ICertificate& other) const override;

  X509* handle() const { return certificate_.get(); }

 private:
  // Both names, or neither: raises as OpenSSLDistinguishedName's constructor does.
  void makeNames() const;

  const X509Ptr certificate_;
  // Null when OpenSSL does not know the key's algorithm.
  std::shared_ptr<OpenSSLPublicKey> publicKey_;
  // Made once, on first use.
  mutable std::once_flag encodedOnce_;
  mutable std::vector<unsigned char> encoded_;
  mutable std::once_flag namesOnce_;
  mutable std::shared_ptr<OpenSSLDistinguishedName> subject_;
  mutable std::shared_ptr<OpenSSLDistinguishedName> issuer_;
  std::string serialNumber_;
  base::TimeStamp notBefore_;
  base::TimeStamp notAfter_;
};

}  // namespace quarn::core
