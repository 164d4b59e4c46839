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
  // Only measured here, so that a certificate that cannot be encoded fails as it is made.
  if (i2d_X509(certificate_.get(), nullptr) <= 0)
    detail::throwOpenSSLFailure<exception::CryptoException>("cannot encode certificate");
  publicKey_ = certificateKey(certificate_.get());
  serialNumber_ = serialHex(X509_get0_serialNumber(certificate_.get()));
  notBefore_ = toTimeStamp(X509_get0_notBefore(certificate_.get()));
  notAfter_ = toTimeStamp(X509_get0_notAfter(certificate_.get()));
}

const std::vector<unsigned char>& OpenSSLCertificate::getEncoded() const {
  std::call_once(encodedOnce_, [this] {
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate_.get(), &der);
    OpenSSLBytesPtr owned(der);
    // An exception here leaves the flag unset: the next call tries again.
    if (length <= 0)
      detail::throwOpenSSLFailure<exception::CryptoException>("cannot encode certificate");
    encoded_.assign(der, der + length);
  });
  return encoded_;
}

std::shared_ptr<IDistinguishedName> OpenSSLCertificate::getSubject() const {
  std::call_once(namesOnce_, [this] { makeNames(); });
  return subject_;
}

std::shared_ptr<IDistinguishedName> OpenSSLCertificate::getIssuer() const {
  std::call_once(namesOnce_, [this] { makeNames(); });
  return issuer_;
}

void OpenSSLCertificate::makeNames() const {
  auto subject =
      std::make_shared<OpenSSLDistinguishedName>(X509_get_subject_name(certificate_.get()));
  issuer_ = std::make_shared<OpenSSLDistinguishedName>(X509_get_issuer_name(certificate_.get()));
  subject_ = std::move(subject);
}

std::string OpenSSLCertificate::toPEM() const {
  return detail::toPem("CERTIFICATE", getEncoded());
}

std::shared_ptr<IAsymmetricPublicKey> OpenSSLCertificate::getPublicKey() const {
  if (!publicKey_) throw exception::CryptoException("certificate key type is not supported");
  return publicKey_;
}

std::string OpenSSLCertificate::getFingerprint(HashUtil::HashAlgorithm algorithm) const {
  const auto& encoded = getEncoded();
  return HashUtil::hexHash(algorithm, encoded.data(), encoded.size());
}

bool OpenSSLCertificate::equals(const ICertificate& other) const {
  return getEncoded() == other.getEncoded();
}

}  // namespace quarn::core
