#pragma once
// Key, token and certificate utilities: turn public keys, tokens and certificates into texts and
// files and back, create the gateway's TLS identity, and a few file helpers. Every cryptographic
// step is the platform layer's; this class only fixes which of its operations are combined, with
// which constants.
//
// Stateless: every operation is static and may run on any thread. Platform failures (bad Base64,
// bytes that are no key or certificate, a wrong token password, a missing file) pass through as
// quarn::exception types unless an operation says otherwise. Passwords are copied into wiped
// buffers before they reach the platform and never appear in a log line or an exception text.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/core/IAsymmetricPublicKey.h"
#include "quarn/core/ICertificate.h"
#include "quarn/core/IDistinguishedName.h"
#include "quarn/core/IKeyPair.h"
#include "quarn/core/ISecurityContext.h"
#include "quarn/core/IToken.h"
#include "quarn/io/IWriter.h"
#include "quarn/secureio/NetworkConfig.h"
#include "quarn/secureio/TrustChainBuilderConfig.h"
#include "shared/exception/IllegalArgumentException.h"

namespace zrb::io {

class QuarnUtil {
 public:
  using PublicKeyPtr = std::shared_ptr<quarn::core::IAsymmetricPublicKey>;
  using CertificatePtr = std::shared_ptr<quarn::core::ICertificate>;
  using TokenPtr = std::shared_ptr<quarn::core::IToken>;
  using SecurityContextPtr = std::shared_ptr<quarn::core::ISecurityContext>;
  using SecureBytes = quarn::base::SecureBytes;

  // The begin line of a PEM public key; its presence tells PEM text from a Base64 key text.
  static constexpr std::string_view kPublicKeyPEMMarker = "-----BEGIN PUBLIC KEY-----";

  // The gateway's own TLS identity.
  static constexpr int kGatewayKeyType = 4;  // quarn::core::KeyFactory::KeyType
  static constexpr std::string_view kGatewayOrganisation = "Halvorn GmbH";
  static constexpr std::string_view kGatewayCommonName = "ZRB Server";
  static constexpr int kGatewayValidity = 10;

  // How tokens are written; the configuration loaders read the result as a P12 token.
  static constexpr int kPasswordPolicy = 0;
  static constexpr int kTokenSerializationMode = 1;  // quarn::core::TokenSerializer::kPKCS12
  static constexpr int kTokenSerializationIterations = 50000;

  // The one Base64 variant of every document, file and log line.
  static constexpr int kBase64Type = 0;
  // Fingerprint by which users are found (and normalisation warnings name a key).
  static constexpr int kPublicKeyFingerprintAlgorithm = 2;
  // Fingerprint by which tokens are bound to settings.
  static constexpr int kTokenFingerprintAlgorithm = 0;

  QuarnUtil() = delete;

  // ---- Keys. Null keys raise zrb::exception::IllegalArgumentException.

  // Base64 of the key's encoding: the key text of documents and configuration.
  static std::string encodePublicKey(const PublicKeyPtr& key);
  // Inverse of encodePublicKey, with the platform's full validity check.
  static PublicKeyPtr decodePublicKey(std::string_view text);
  static PublicKeyPtr decodePublicKeyWithoutValidityCheck(std::string_view text);
  // PEM text is parsed as it is; anything else is taken as a Base64 key text.
  static PublicKeyPtr parsePublicKeyText(std::string_view text);
  // The user's name in log lines: the Base64 of the encoding's last (L mod 3) + 9 bytes (the
  // whole encoding when shorter), which is the tail of the key text.
  static std::string shortKeyId(const PublicKeyPtr& key);
  // The key under its named curve; a key whose curve cannot be named is logged as a warning and
  // returned unchanged.
  static PublicKeyPtr normalizePublicKey(const PublicKeyPtr& key);
  // Writes the key's PEM text, which loadPublicKey reads back.
  static void savePublicKey(const PublicKeyPtr& key, const std::string& path);
  // A public key file, or a certificate file whose key is meant.
  static PublicKeyPtr loadPublicKey(const std::string& path);

  // ---- Tokens.

  // A new self-signed TLS client and server token, unlocked.
  static TokenPtr createGatewayToken(const std::string& password);
  static TokenPtr createGatewayToken(const SecureBytes& password);
  // Serialises the token under the password and closes the writer.
  static void writeToken(const TokenPtr& token, const std::shared_ptr<quarn::io::IWriter>& writer,
                         const std::string& password);
  static void writeToken(const TokenPtr& token, const std::shared_ptr<quarn::io::IWriter>& writer,
                         const SecureBytes& password);
  // Replaces the file as a whole, readable and writable by its owner only. A failed save
  // leaves an existing file as it was.
  static void saveToken(const std::string& path, const std::string& password,
                        const TokenPtr& token);
  static void saveToken(const std::string& path, const SecureBytes& password,
                        const TokenPtr& token);
  // The serialised token as Base64; it holds the private key, encrypted under the password.
  static std::string tokenToBase64(const TokenPtr& token, const std::string& password);
  static std::string tokenToBase64(const TokenPtr& token, const SecureBytes& password);
  // Read and unlock a token; a wrong password raises the platform's exception.
  static TokenPtr loadTokenFile(const std::string& path, const std::string& password);
  static TokenPtr tokenFromBase64(std::string_view text, const std::string& password);
  // The same with a password that is already secret bytes (the configuration keeps its
  // passwords so).
  static TokenPtr loadTokenFile(const std::string& path, const SecureBytes& password);
  static TokenPtr tokenFromBase64(std::string_view text, const SecureBytes& password);
  // A PKCS#8 key pair file (PEM), encrypted under the password.
  static std::shared_ptr<quarn::core::IKeyPair> loadKeyPairFile(const std::string& path,
                                                                const std::string& password);

  // ---- Certificates.

  static std::string certificateToBase64(const CertificatePtr& certificate);
  // A PEM certificate, or the Base64 of its encoding without marker lines.
  static CertificatePtr certificateFromPEMText(const std::string& text);
  static CertificatePtr loadCertificate(const std::string& path);
  // Every certificate of a PEM file in file order; none gives an empty vector.
  static std::vector<CertificatePtr> loadPEMCertificates(const std::string& path);
  static void saveCertificate(const std::string& path, const CertificatePtr& certificate);
  // "<subject> (SN: <serial>)", or the empty text for a null certificate.
  static std::string describeCertificate(const CertificatePtr& certificate);
  // True when, for every entry in key order, at least one value of the attribute matches the
  // regular expression as a whole. A null name, or an expression that does not compile, raises
  // zrb::exception::IllegalArgumentException.
  static bool validateAdditionalParameters(
      const std::shared_ptr<quarn::core::IDistinguishedName>& distinguishedName,
      const std::map<std::string, std::string>& attributeExpressions);

  // ---- Security context.

  // The type of the settings that name tokens (quarn::io::SettingIdentifier::kString).
  static constexpr int kTokenSettingType = 0;
  // Chains are followed at most this far, in chain building and trust evaluation alike.
  static constexpr int kMaxChainLength = 100;
  // How getIntermediateCAs builds chains: no downloads, strict certificate checks.
  static constexpr int kCertificateDownloadPolicy = 0;
  static constexpr int kCertificateCheckPolicy = 1;
  // The key exchange group that restrictTLS removes.
  static constexpr std::string_view kRestrictedTLSGroup = "X25519";

  // Readies an opened context for trust evaluation, certificate import and token lookup: loads
  // its token store, then its certificate store. A null context raises
  // zrb::exception::IllegalArgumentException "Security context cannot be null".
  static void prepareSecurityContext(const SecurityContextPtr& context);
  // Adds the certificates, in order, to the context's certificate store (as untrusted
  // intermediates that complete chains).
  static void importCertificates(const SecurityContextPtr& context,
                                 const std::vector<CertificatePtr>& certificates);
  // Drops the first "X25519" from the context's TLS groups, if it has one, and sets the
  // security level either way.
  static void restrictTLS(const SecurityContextPtr& context, int securityLevel);
  // The token whose fingerprint the named setting holds; null when there is no such setting,
  // or (logged as an error) no such token.
  static TokenPtr findTokenBySetting(const SecurityContextPtr& context,
                                     const std::string& settingName);
  // Adds the token (unlocked) to the context's token store and names it by a setting that
  // holds its fingerprint.
  static void storeTokenWithSetting(const SecurityContextPtr& context, const TokenPtr& token,
                                    const std::string& settingName);
  // The intermediate CA certificates of the certificate's chain, in chain order, as far as the
  // context's certificate store and roots complete it (nothing is downloaded).
  static std::vector<CertificatePtr> getIntermediateCAs(
      const CertificatePtr& certificate, const SecurityContextPtr& context,
      const std::shared_ptr<quarn::io::IIOContext>& ioContext,
      const std::shared_ptr<quarn::secureio::IResourceRetriever>& retriever,
      const std::shared_ptr<quarn::secureio::NetworkConfig>& networkConfig);
  // Returns when the certificate, with the further certificates to complete its chain, is
  // trusted by the context at the security level; raises zrb::exception::IllegalStateException
  // "<name> does not conform to security requirements! <reason>" otherwise.
  static void evaluateTrust(const SecurityContextPtr& context,
                            const std::shared_ptr<quarn::secureio::TrustChainBuilderConfig>& config,
                            int securityLevel, const CertificatePtr& certificate,
                            const std::vector<CertificatePtr>& furtherCertificates,
                            const std::string& name);

  // ---- Files.

  // Creates the directory when it is missing; an existing non-directory raises
  // zrb::exception::IllegalStateException.
  static void ensureDirectory(const std::string& path);
  static std::string readFileText(const std::string& path);
  // Replaces the file as a whole.
  static void writeTextFile(const std::string& text, const std::string& path);
};

// Raises zrb::exception::IllegalArgumentException naming the argument when `pointer` is null.
template <typename T>
void requireNonNull(const std::shared_ptr<T>& pointer, std::string_view name) {
  if (!pointer) {
    std::string message = "Invalid (smart) null pointer argument for: '";
    message.append(name);
    message += '\'';
    throw zrb::exception::IllegalArgumentException(message);
  }
}

}  // namespace zrb::io
