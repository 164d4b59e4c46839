/*
 * Creates and opens tokens. The self-signed path checks the password and inputs, generates a key
 * pair through KeyFactory, issues a version 3 certificate for it and wraps both in a locked
 * OpenSSLToken. The parsing path reads a DER PKCS#12 file and parses it with the password. It
 * tells a wrong password from a damaged file by checking the MAC, but only after a failed parse.
 * It also requires an EC private key that matches its certificate. Both paths lock the resulting
 * token under the password they were given.
 */
#include "quarn/core/TokenFactory.h"

#include <openssl/pkcs12.h>
#include <openssl/rand.h>

#include <cstring>
#include <ctime>
#include <optional>

#include "quarn/core/KeyFactory.h"
#include "quarn/core/OpenSSLError.h"
#include "quarn/core/OpenSSLHandles.h"
#include "quarn/core/OpenSSLToken.h"
#include "quarn/core/PasswordText.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::core {

namespace {

constexpr std::size_t kSerialBytes = 16;  // 128 random bits

// Signature digest of matching strength for each curve size.
const EVP_MD* signatureDigestFor(EVP_PKEY* key) {
  // For example, a P-256 key reports 256 bits and gets SHA-256, P-384 gets SHA-384, and P-521 (521
  // bits) gets SHA-512.
  const int bits = EVP_PKEY_get_bits(key);
  if (bits > 384) return EVP_sha512();
  if (bits > 256) return EVP_sha384();
  return EVP_sha256();
}

// Draws 128 random bits and retries while they are all zero, as a certificate serial must be
// positive. A leading zero byte just gives a shorter positive integer.
Asn1IntegerPtr randomSerial() {
  unsigned char bytes[kSerialBytes];
  BignumPtr number;
  do {
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
      detail::throwOpenSSLFailure<exception::CryptoException>("random generator failed");
    }
    number.reset(BN_bin2bn(bytes, sizeof bytes, nullptr));
    if (!number) detail::throwOpenSSLFailure<exception::CryptoException>("cannot build serial");
  } while (BN_is_zero(number.get()));
  Asn1IntegerPtr serial(BN_to_ASN1_INTEGER(number.get(), nullptr));
  if (!serial) detail::throwOpenSSLFailure<exception::CryptoException>("cannot build serial");
  return serial;
}

// Now plus whole calendar years (29 February moves on to 1 March in common years).
std::time_t yearsFromNow(std::time_t now, int years) {
  std::tm parts{};
  gmtime_r(&now, &parts);
  parts.tm_year += years;
  return timegm(&parts);
}

void addNameEntry(X509_NAME* name, const char* field, const std::string& value) {
  // Empty fields are left out of the subject; the caller has made sure at least one of
  // organisation and common name is set.
  if (value.empty()) return;
  // Each entry is added as UTF-8 at the end of the name (-1), as a new RDN of its own (0).
  if (X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(value.data()),
                                 static_cast<int>(value.size()), -1, 0) != 1) {
    detail::throwOpenSSLFailure<exception::IllegalArgumentException>(
        std::string("certificate subject field ") + field + " is not acceptable");
  }
}

void addExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  // Issuer and subject are both the certificate itself; the "hash" subject key identifier is taken
  // from the subject's public key.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  // X509V3_EXT_nconf_nid parses the extension's text form. With no config database, every value
  // must be given inline.
  X509ExtensionPtr extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value));
  if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) {
    detail::throwOpenSSLFailure<exception::CryptoException>("cannot add certificate extension");
  }
}

X509Ptr selfSignedCertificate(EVP_PKEY* key, const std::string& organisation,
                              const std::string& commonName, int validityYears) {
  X509Ptr certificate(X509_new());
  if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1) {
    detail::throwOpenSSLFailure<exception::CryptoException>("cannot create certificate");
  }
  const Asn1IntegerPtr serial = randomSerial();
  const std::time_t now = std::time(nullptr);
  // The subject is filled first and then copied as issuer name, so issuer and subject match, as a
  // self-signed certificate needs.
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  addNameEntry(subject, "O", organisation);
  addNameEntry(subject, "CN", commonName);
  // notBefore is now and notAfter is validityYears calendar years later. The public key must be
  // set before addExtension, because the subject key identifier is derived from it.
  if (X509_set_serialNumber(certificate.get(), serial.get()) != 1 ||
      ASN1_TIME_set(X509_getm_notBefore(certificate.get()), now) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(certificate.get()), yearsFromNow(now, validityYears)) ==
          nullptr ||
      X509_set_issuer_name(certificate.get(), subject) != 1 ||
      X509_set_pubkey(certificate.get(), key) != 1) {
    detail::throwOpenSSLFailure<exception::CryptoException>("cannot fill in certificate");
  }
  // These extensions mark an end-entity certificate that may sign and may serve both TLS server
  // and client authentication.
  addExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(certificate.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(certificate.get(), NID_ext_key_usage, "serverAuth,clientAuth");
  addExtension(certificate.get(), NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers every field and extension set above.
  if (X509_sign(certificate.get(), key, signatureDigestFor(key)) <= 0) {
    detail::throwOpenSSLFailure<exception::CryptoException>("cannot sign certificate");
  }
  return certificate;
}

bool macMatches(PKCS12* container, const base::SecureBytes& password) {
  if (password.empty()) {
    // An empty password is written either as no password or as an empty one.
    return PKCS12_verify_mac(container, nullptr, 0) == 1 ||
           PKCS12_verify_mac(container, "", 0) == 1;
  }
  // A length of -1 makes OpenSSL take the NUL-terminated text. A password holding a NUL byte was
  // already turned into a wrong-password error before this point.
  const detail::PasswordText text(password);
  return PKCS12_verify_mac(container, text.get(), -1) == 1;
}

}  // namespace

std::shared_ptr<IToken> TokenFactory::createSelfSignedTLSClientServerToken(
    int keyType, const std::string& organisation, const std::string& commonName, int validityYears,
    const base::SecureBytes& password, const PasswordPolicy& policy, int /*iterations*/) {
  // Every input is checked before key generation, so bad input costs no key pair.
  policy.check(password);
  if (validityYears <= 0 || validityYears > 1000) {
    throw exception::IllegalArgumentException("certificate validity must be 1 to 1000 years");
  }
  if (organisation.empty() && commonName.empty()) {
    throw exception::IllegalArgumentException("certificate subject must not be empty");
  }
  const std::shared_ptr<IKeyPair> generated = KeyFactory::generateKeyPair(keyType);
  auto keyPair = std::static_pointer_cast<OpenSSLKeyPair>(generated);
  auto certificate = std::make_shared<OpenSSLCertificate>(
      selfSignedCertificate(keyPair->handle(), organisation, commonName, validityYears));
  return std::make_shared<OpenSSLToken>(std::move(keyPair), std::move(certificate), password);
}

std::shared_ptr<IToken> TokenFactory::parseTokenFromReader(
    const std::shared_ptr<io::IReader>& reader, const base::SecureBytes& password) {
  if (!reader) throw exception::IllegalArgumentException("token reader is null");
  const base::SecureBytes bytes = reader->readAll();

  const unsigned char* cursor = bytes.data();
  // d2i_PKCS12 advances cursor over what it parsed; bytes left after the structure count as a
  // broken file. Empty input is never handed to OpenSSL.
  Pkcs12Ptr container(
      bytes.empty() ? nullptr : d2i_PKCS12(nullptr, &cursor, static_cast<long>(bytes.size())));
  if (!container || cursor != bytes.data() + bytes.size()) {
    detail::clearOpenSSLErrors();
    throw exception::TokenParsingException("token is no PKCS#12 structure");
  }

  std::optional<detail::PasswordText> text;
  try {
    // An empty password leaves text unset, and the parse below then gets an empty string.
    if (!password.empty()) text.emplace(password);
  } catch (const exception::IllegalArgumentException&) {
    // No token password can hold a NUL byte, so this one cannot be the right one.
    throw exception::SecurityFrameworkRuntimeException(
        "cannot open token: wrong password or damaged file");
  }
  EVP_PKEY* parsedKey = nullptr;
  X509* parsedCertificate = nullptr;
  STACK_OF(X509)* parsedChain = nullptr;
  // On success OpenSSL hands out the key, the certificate and any further certificates, each owned
  // at once; the extra chain is dropped.
  const int parsed = PKCS12_parse(container.get(), text ? text->get() : "", &parsedKey,
                                  &parsedCertificate, &parsedChain);
  EvpPkeyPtr key(parsedKey);
  X509Ptr certificate(parsedCertificate);
  StackOfX509Ptr chain(parsedChain);
  if (parsed != 1) {
    detail::clearOpenSSLErrors();
    // Only after a failure is it worth a second key derivation to tell a wrong password from
    // damaged contents; without a MAC the two cannot be told apart.
    const bool macPresent = PKCS12_mac_present(container.get()) == 1;
    const bool passwordFits = macPresent && macMatches(container.get(), password);
    detail::clearOpenSSLErrors();
    // A MAC that is present but does not match means a wrong password. With no MAC, any failure is
    // reported the same way. Only a matching MAC points to damaged contents.
    if (!passwordFits) {
      throw exception::SecurityFrameworkRuntimeException(
          "cannot open token: wrong password or damaged file");
    }
    throw exception::TokenParsingException("token contents are damaged");
  }
  // A PKCS#12 file may hold only certificates or only a key, so both are checked after a
  // successful parse.
  if (!key) throw exception::TokenException("token holds no private key");
  if (!certificate) throw exception::TokenException("token holds no certificate");
  if (EVP_PKEY_is_a(key.get(), "EC") != 1) {
    throw exception::TokenException("token key is not an EC key");
  }
  // Checks that the private key matches the certificate's public key; the OpenSSLToken constructor
  // relies on its caller for this.
  if (X509_check_private_key(certificate.get(), key.get()) != 1) {
    detail::clearOpenSSLErrors();
    throw exception::TokenException("token key does not belong to its certificate");
  }
  // OpenSSLKeyPair derives its public key again from the private one, apart from the certificate.
  auto keyPair = std::make_shared<OpenSSLKeyPair>(std::move(key));
  auto tokenCertificate = std::make_shared<OpenSSLCertificate>(std::move(certificate));
  return std::make_shared<OpenSSLToken>(std::move(keyPair), std::move(tokenCertificate), password);
}

}  // namespace quarn::core
