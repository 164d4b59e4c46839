#include "quarn/core/OpenSSLCertificate.h"

#include <ctime>

#include "quarn/core/OpenSSLError.h"
#include "quarn/core/PemText.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::core {

namespace {

base::TimeStamp toTimeStamp(const ASN1_TIME* time) {
  std::tm parts{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
    detail::throwOpenSSLFailure<exception::IllegalArgumentException>(
        "certificate carries an unreadable validity time");
  }
  return base::TimeStamp::fromSeconds(static_cast<std::int64_t>(timegm(&parts)));
}

std::string serialHex(const ASN1_INTEGER* serial) {
  BignumPtr number(ASN1_INTEGER_to_BN(serial, nullptr));
  OpenSSLStringPtr text(number ? BN_bn2hex(number.get()) : nullptr);
  if (!text) detail::throwOpenSSLFailure<exception::CryptoException>("cannot read serial number");
  return std::string(text.get());
}

// The key as the certificate encodes it; nothing when OpenSSL cannot decode that key type.
std::shared_ptr<OpenSSLPublicKey> certificateKey(X509* certificate) {
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  unsigned char* der = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
  OpenSSLBytesPtr owned(der);
  if (key == nullptr || length <= 0 || EVP_PKEY_up_ref(key) != 1) {
    detail::clearOpenSSLErrors();
    return nullptr;
  }
  return std::make_shared<OpenSSLPublicKey>(EvpPkeyPtr(key),
                                            std::vector<unsigned char>(der, der + length));
}

}  // namespace

OpenSSLCertificate::OpenSSLCertificate(X509Ptr certificate) : certificate_(std::move(certificate)) {
  if (!certificate_) throw exception::IllegalArgumentException("certificate handle is null");
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate_.get(), &der);
  OpenSSLBytesPtr owned(der);
  if (length <= 0)
    detail::throwOpenSSLFailure<exception::CryptoException>("cannot encode certificate");
  encoded_.assign(der, der + length);
  publicKey_ = certificateKey(certificate_.get());
  subject_ = std::make_shared<OpenSSLDistinguishedName>(X509_get_subject_name(certificate_.get()));
  issuer_ = std::make_shared<OpenSSLDistinguishedName>(X509_get_issuer_name(certificate_.get()));
  serialNumber_ = serialHex(X509_get0_serialNumber(certificate_.get()));
  notBefore_ = toTimeStamp(X509_get0_notBefore(certificate_.get()));
  notAfter_ = toTimeStamp(X509_get0_notAfter(certificate_.get()));
}

std::string OpenSSLCertificate::toPEM() const { return detail::toPem("CERTIFICATE", encoded_); }

std::shared_ptr<IAsymmetricPublicKey> OpenSSLCertificate::getPublicKey() const {
  if (!publicKey_) throw exception::CryptoException("certificate key type is not supported");
  return publicKey_;
}

std::string OpenSSLCertificate::getFingerprint(HashUtil::HashAlgorithm algorithm) const {
  return HashUtil::hexHash(algorithm, encoded_.data(), encoded_.size());
}

bool OpenSSLCertificate::equals(const ICertificate& other) const {
  return encoded_ == other.getEncoded();
}

}  // namespace quarn::core
