/*
 * Wraps the quarn library for the rest of the program. It converts public keys and certificates to
 * and from Base64, PEM and files, and reads and writes password-protected tokens in files and
 * Base64. It also sets up and queries a security context: its stores, its TLS settings and trust
 * evaluation. Each overload that takes the password as a string copies it into a SecureBytes
 * buffer and forwards to the SecureBytes overload. Files are read and written through
 * ReaderFactory and WriterFactory, and library exceptions reach the caller except where a function
 * catches them.
 */
#include "shared/io/QuarnUtil.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <cstddef>
#include <utility>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/base/StringUtil.h"
#include "quarn/core/CertificateManager.h"
#include "quarn/core/HashUtil.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/core/PasswordPolicy.h"
#include "quarn/core/TokenFactory.h"
#include "quarn/core/TokenSerializer.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/Base64Util.h"
#include "quarn/io/FilesystemUtil.h"
#include "quarn/io/ReaderFactory.h"
#include "quarn/io/Setting.h"
#include "quarn/io/SettingIdentifier.h"
#include "quarn/io/WriterFactory.h"
#include "quarn/logging/Logger.h"
#include "quarn/secureio/CertificateChainFactory.h"
#include "quarn/secureio/TLSConfigurationManager.h"
#include "quarn/secureio/TrustEvaluatorFactory.h"
#include "shared/exception/IllegalStateException.h"

namespace zrb::io {

namespace {

using quarn::base::SecureBytes;
using quarn::core::CertificateManager;
using quarn::core::KeyFactory;
using quarn::io::Base64Util;
using quarn::io::ReaderFactory;
using quarn::io::WriterFactory;

// The PEM armour lines that stripCertificateMarkers removes before certificateFromPEMText decodes
// the Base64.
constexpr std::string_view kCertificateBeginMarker = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kCertificateEndMarker = "-----END CERTIFICATE-----";

// The password leaves the caller's string only as a buffer that is wiped when freed.
SecureBytes toSecureBytes(std::string_view text) { return SecureBytes(text.begin(), text.end()); }

// The whole file is read at once into a wiped buffer; loadPublicKey, loadKeyPairFile and
// readFileText build on it.
SecureBytes readAllBytes(const std::string& path) {
  return ReaderFactory::createFileReader(path)->readAll();
}

// Every caller passes FileMode::kDefault; token files take a different path (saveToken) with
// kOwnerOnly.
void writeFile(const std::string& path, std::string_view text, WriterFactory::FileMode mode) {
  const auto writer = WriterFactory::createFileWriter(path, mode);
  // write takes unsigned bytes, so the characters are reinterpreted, not converted.
  writer->write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  writer->close();
}

std::shared_ptr<quarn::core::IToken> parseAndUnlockToken(
    const std::shared_ptr<quarn::io::IReader>& reader, const SecureBytes& passwordBytes) {
  // The same password first decrypts the serialized token and then unlocks it, so callers receive
  // a token that is ready for use.
  auto token = quarn::core::TokenFactory::parseTokenFromReader(reader, passwordBytes);
  token->unlock(passwordBytes);
  return token;
}

// The white space of the ECMAScript class \s in the classic locale.
bool isRegexSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Removes every "-----BEGIN CERTIFICATE-----\s*" and "\s*-----END CERTIFICATE-----", scanning
// left to right as a regular expression replacement with that alternation would. Written by hand
// because std::regex backtracks recursively per character: a long run of blanks in a
// configuration value would take quadratic time and then overflow the stack.
std::string stripCertificateMarkers(std::string_view text) {
  // Example: "-----BEGIN CERTIFICATE-----\nAB\nCD\n-----END CERTIFICATE-----\n". The begin marker
  // and the "\n" after it go. "A" and "B" are kept one by one. The "\n" before "CD" is kept,
  // because no end marker follows it. The "\n" before the end marker goes with the marker, and the
  // last "\n" stays. The result is "AB\nCD\n".
  std::string result;
  result.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    const std::string_view rest = text.substr(position);
    // The begin marker also takes all the blanks that follow it.
    if (rest.starts_with(kCertificateBeginMarker)) {
      position += kCertificateBeginMarker.size();
      while (position < text.size() && isRegexSpace(text[position])) ++position;
      continue;
    }
    std::size_t blanksEnd = position;
    while (blanksEnd < text.size() && isRegexSpace(text[blanksEnd])) ++blanksEnd;
    // The end marker takes the blanks before it, which is why the run of blanks is measured before
    // the test.
    if (text.substr(blanksEnd).starts_with(kCertificateEndMarker)) {
      position = blanksEnd + kCertificateEndMarker.size();
      continue;
    }
    // No marker can start inside a run of blanks, so the whole run (or one other character)
    // stays.
    const std::size_t keep = blanksEnd > position ? blanksEnd - position : 1;
    result.append(text.substr(position, keep));
    position += keep;
  }
  return result;
}

}  // namespace

// ---- Keys

std::string QuarnUtil::encodePublicKey(const PublicKeyPtr& key) {
  requireNonNull(key, "public key");
  // decodePublicKey reverses this with the same kBase64Type.
  return Base64Util::encode(key->getEncoded(), kBase64Type);
}

QuarnUtil::PublicKeyPtr QuarnUtil::decodePublicKey(std::string_view text) {
  return KeyFactory::parseAsymmetricPublicKey(Base64Util::decode(text, kBase64Type));
}

QuarnUtil::PublicKeyPtr QuarnUtil::decodePublicKeyWithoutValidityCheck(std::string_view text) {
  // Same decoding as decodePublicKey; the only difference is the KeyFactory call that skips the
  // validity check.
  return KeyFactory::parseAsymmetricPublicKeyWithoutValidityCheck(
      Base64Util::decode(text, kBase64Type));
}

QuarnUtil::PublicKeyPtr QuarnUtil::parsePublicKeyText(std::string_view text) {
  // PEM text goes to KeyFactory as it is; any other text is taken as the Base64 form and decoded
  // with the validity check.
  if (quarn::base::StringUtil::hasMarker(text, kPublicKeyPEMMarker)) {
    return KeyFactory::parseAsymmetricPublicKey(text);
  }
  return decodePublicKey(text);
}

std::string QuarnUtil::shortKeyId(const PublicKeyPtr& key) {
  requireNonNull(key, "public key");
  const std::vector<unsigned char>& encoded = key->getEncoded();
  const std::size_t length = encoded.size();
  // L - n stays a multiple of 3, so the id is exactly the tail of the full key text.
  const std::size_t count = std::min(length, length % 3 + 9);
  // Example: a 91-byte encoding gives count = min(91, 91 % 3 + 9) = 10, so the id is the Base64 of
  // the last 10 bytes, 16 characters with padding. A 5-byte encoding gives min(5, 11) = 5, which
  // is the whole key.
  return Base64Util::encode(encoded.data() + (length - count), count, kBase64Type);
}

QuarnUtil::PublicKeyPtr QuarnUtil::normalizePublicKey(const PublicKeyPtr& key) {
  requireNonNull(key, "public key");
  try {
    // Asks KeyFactory to express an EC key by its named curve. An IllegalArgumentException from
    // the library is logged as a warning with the key's fingerprint, and the key is returned
    // unchanged. Other exception types propagate.
    return KeyFactory::useNamedCurveForPublicECKey(key);
  } catch (const quarn::exception::IllegalArgumentException& e) {
    const std::string fingerprint = key->getFingerprint(
        static_cast<quarn::core::HashUtil::HashAlgorithm>(kPublicKeyFingerprintAlgorithm));
    quarn::logging::Logger::logFormattedMessage(quarn::logging::Logger::kWarning,
                                                "Cannot normalize public key: %s, fingerprint: %s",
                                                e.what(), fingerprint.c_str());
    return key;
  }
}

void QuarnUtil::savePublicKey(const PublicKeyPtr& key, const std::string& path) {
  requireNonNull(key, "public key");
  writeFile(path, key->toPEM(), WriterFactory::FileMode::kDefault);
}

QuarnUtil::PublicKeyPtr QuarnUtil::loadPublicKey(const std::string& path) {
  // The file is read once; the same bytes are tried first as a key and then as a certificate.
  const SecureBytes bytes = readAllBytes(path);
  try {
    // Any std::exception from the key parse is discarded, so when both attempts fail the caller
    // sees the certificate parser's exception.
    return KeyFactory::parseAsymmetricPublicKey(bytes);
  } catch (const std::exception&) {
    // Not a key: the file may hold the certificate whose key is meant.
  }
  return CertificateManager::parseCertificateFromBytes(bytes)->getPublicKey();
}

// ---- Tokens

QuarnUtil::TokenPtr QuarnUtil::createGatewayToken(const std::string& password) {
  return createGatewayToken(toSecureBytes(password));
}

QuarnUtil::TokenPtr QuarnUtil::createGatewayToken(const SecureBytes& passwordBytes) {
  // A self-signed token for both TLS client and server use, protected by the password under
  // kPasswordPolicy. It is unlocked with the same password before return, so the caller can use it
  // at once.
  auto token = quarn::core::TokenFactory::createSelfSignedTLSClientServerToken(
      kGatewayKeyType, std::string(kGatewayOrganisation), std::string(kGatewayCommonName),
      kGatewayValidity, passwordBytes, quarn::core::PasswordPolicy(kPasswordPolicy),
      quarn::core::kDefaultOpenSSLIterations);
  token->unlock(passwordBytes);
  return token;
}

void QuarnUtil::writeToken(const TokenPtr& token, const std::shared_ptr<quarn::io::IWriter>& writer,
                           const std::string& password) {
  writeToken(token, writer, toSecureBytes(password));
}

void QuarnUtil::writeToken(const TokenPtr& token, const std::shared_ptr<quarn::io::IWriter>& writer,
                           const SecureBytes& password) {
  quarn::core::TokenSerializer serializer(token, writer);
  // The password is checked against the same kPasswordPolicy that createGatewayToken uses.
  serializer.serializeToken(password, quarn::core::PasswordPolicy(kPasswordPolicy),
                            kTokenSerializationMode, kTokenSerializationIterations);
}

void QuarnUtil::saveToken(const std::string& path, const std::string& password,
                          const TokenPtr& token) {
  saveToken(path, toSecureBytes(password), token);
}

// The file is created with kOwnerOnly, unlike the kDefault mode of the PEM and text files.
void QuarnUtil::saveToken(const std::string& path, const SecureBytes& password,
                          const TokenPtr& token) {
  // The writer commits only in close (called by the serializer once everything is written);
  // a failure before that drops its temporary file and leaves any old token file untouched.
  writeToken(token, WriterFactory::createFileWriter(path, WriterFactory::FileMode::kOwnerOnly),
             password);
}

std::string QuarnUtil::tokenToBase64(const TokenPtr& token, const std::string& password) {
  return tokenToBase64(token, toSecureBytes(password));
}

std::string QuarnUtil::tokenToBase64(const TokenPtr& token, const SecureBytes& password) {
  // The serialized token is collected in memory; tokenFromBase64 reverses this through a memory
  // reader.
  const auto writer = WriterFactory::createMemoryWriter();
  writeToken(token, writer, password);
  return Base64Util::encode(writer->getBytes(), kBase64Type);
}

QuarnUtil::TokenPtr QuarnUtil::loadTokenFile(const std::string& path, const std::string& password) {
  return loadTokenFile(path, toSecureBytes(password));
}

QuarnUtil::TokenPtr QuarnUtil::tokenFromBase64(std::string_view text, const std::string& password) {
  return tokenFromBase64(text, toSecureBytes(password));
}

QuarnUtil::TokenPtr QuarnUtil::loadTokenFile(const std::string& path, const SecureBytes& password) {
  return parseAndUnlockToken(ReaderFactory::createFileReader(path), password);
}

QuarnUtil::TokenPtr QuarnUtil::tokenFromBase64(std::string_view text, const SecureBytes& password) {
  // Invalid Base64 throws from the decoder before any token parsing begins.
  return parseAndUnlockToken(
      ReaderFactory::createMemoryReader(Base64Util::decode(text, kBase64Type)), password);
}

std::shared_ptr<quarn::core::IKeyPair> QuarnUtil::loadKeyPairFile(const std::string& path,
                                                                  const std::string& password) {
  // A PKCS#8 key pair in PEM form, decrypted with the password.
  return KeyFactory::parsePKCS8KeyPair(readAllBytes(path), toSecureBytes(password),
                                       quarn::core::IKeyPair::kPEM);
}

// ---- Certificates

std::string QuarnUtil::certificateToBase64(const CertificatePtr& certificate) {
  requireNonNull(certificate, "certificate");
  // The Base64 of the certificate's encoding, with no PEM markers; certificateFromPEMText accepts
  // this form as well.
  return Base64Util::encode(certificate->getEncoded(), kBase64Type);
}

QuarnUtil::CertificatePtr QuarnUtil::certificateFromPEMText(const std::string& text) {
  // Accepts a PEM block or bare Base64, because the markers and the blanks next to them are
  // removed before decoding.
  return CertificateManager::parseCertificateFromBytes(
      Base64Util::decode(stripCertificateMarkers(text), kBase64Type));
}

QuarnUtil::CertificatePtr QuarnUtil::loadCertificate(const std::string& path) {
  return CertificateManager::parseCertificateFromReader(ReaderFactory::createFileReader(path));
}

std::vector<QuarnUtil::CertificatePtr> QuarnUtil::loadPEMCertificates(const std::string& path) {
  return CertificateManager::parsePEMCertificatesFromReader(ReaderFactory::createFileReader(path));
}

void QuarnUtil::saveCertificate(const std::string& path, const CertificatePtr& certificate) {
  requireNonNull(certificate, "certificate");
  writeFile(path, certificate->toPEM(), WriterFactory::FileMode::kDefault);
}

std::string QuarnUtil::describeCertificate(const CertificatePtr& certificate) {
  // A null certificate gives an empty string. A certificate without a subject gives text that
  // starts with " (SN: ", otherwise for example "CN=gw (SN: 01)".
  if (!certificate) return {};
  const auto subject = certificate->getSubject();
  return (subject ? subject->toString() : std::string()) +
         " (SN: " + certificate->getSerialNumber() + ")";
}

bool QuarnUtil::validateAdditionalParameters(
    const std::shared_ptr<quarn::core::IDistinguishedName>& distinguishedName,
    const std::map<std::string, std::string>& attributeExpressions) {
  if (!distinguishedName) {
    throw zrb::exception::IllegalArgumentException(
        "distinguishedName is NULL, not allowed when calling "
        "QuarnUtil::validateAdditionalParameters");
  }
  try {
    // Entries are visited in the map's key order. An empty map returns true.
    for (const auto& [attribute, expression] : attributeExpressions) {
      // Each pattern is compiled only when its entry is reached, so a bad pattern after a failing
      // entry is never seen; the loop has already returned false.
      const boost::regex pattern(expression);
      bool matched = false;
      for (const std::string& value : distinguishedName->getAttributeValues(attribute)) {
        // regex_match must match the whole value. For {"CN": "gw-.*"}, the value "gw-1" passes and
        // "xgw-1" fails. An attribute with no values fails its entry.
        if (boost::regex_match(value, pattern)) {
          matched = true;
          break;
        }
      }
      if (!matched) return false;
    }
  } catch (const boost::regex_error& e) {
    throw zrb::exception::IllegalArgumentException(
        std::string("invalid regex passed to QuarnUtil::validateAdditionalParameters: ") +
        e.what());
  }
  return true;
}

// ---- Files

void QuarnUtil::ensureDirectory(const std::string& path) {
  using quarn::io::FilesystemUtil;
  // An existing directory is left as it is; an existing path of another kind throws.
  if (!FilesystemUtil::exists(path)) {
    FilesystemUtil::createDirectory(path);
  } else if (!FilesystemUtil::isDirectory(path)) {
    throw zrb::exception::IllegalStateException(path + " is not a directory");
  }
}

std::string QuarnUtil::readFileText(const std::string& path) {
  const SecureBytes bytes = readAllBytes(path);
  // The bytes are copied out of the wiped buffer into an ordinary string.
  return std::string(bytes.begin(), bytes.end());
}

void QuarnUtil::writeTextFile(const std::string& text, const std::string& path) {
  writeFile(path, text, WriterFactory::FileMode::kDefault);
}

// ---- Security context.

void QuarnUtil::prepareSecurityContext(const SecurityContextPtr& context) {
  if (!context) {
    throw zrb::exception::IllegalArgumentException("Security context cannot be null");
  }
  // The token store is initialized before the certificate store.
  context->getTokenStore()->initialize();
  context->getCertificateStore()->initialize();
}

void QuarnUtil::importCertificates(const SecurityContextPtr& context,
                                   const std::vector<CertificatePtr>& certificates) {
  requireNonNull(context, "security context");
  const auto store = context->getCertificateStore();
  for (const auto& certificate : certificates) store->importCertificate(certificate);
}

void QuarnUtil::restrictTLS(const SecurityContextPtr& context, int securityLevel) {
  using quarn::base::StringUtil;
  using quarn::secureio::TLSConfigurationManager;
  const auto configuration = TLSConfigurationManager::getTLSConfigurationForContext(context);
  // The supported groups form a colon-separated list. Only the first entry equal to
  // kRestrictedTLSGroup is removed, for example "a:b:c" without "b" gives "a:c". A list without
  // that group is left untouched.
  std::vector<std::string> groups = StringUtil::split(configuration->getTLSSupportedGroups(), ":");
  const auto restricted = std::find(groups.begin(), groups.end(), kRestrictedTLSGroup);
  if (restricted != groups.end()) {
    groups.erase(restricted);
    configuration->setTLSSupportedGroups(StringUtil::join(groups, ":"));
  }
  configuration->setSecurityLevel(securityLevel);
  // The configuration is stored back for the context even when only the security level changed.
  TLSConfigurationManager::setTLSConfigurationForContext(context, configuration);
}

QuarnUtil::TokenPtr QuarnUtil::findTokenBySetting(const SecurityContextPtr& context,
                                                  const std::string& settingName) {
  requireNonNull(context, "security context");
  // The setting, of type kTokenSettingType, holds a token fingerprint under settingName;
  // storeTokenWithSetting writes that pair.
  const auto setting = context->getSettingsStore()->getSetting(
      quarn::io::SettingIdentifier(kTokenSettingType, settingName));
  // No setting gives nullptr. A TokenException from the lookup is logged and also gives nullptr;
  // other exceptions propagate.
  if (!setting) return nullptr;
  try {
    return context->getTokenStore()->findTokenByFingerprint(setting->getStringValue());
  } catch (const quarn::exception::TokenException& e) {
    quarn::logging::Logger::logMessage(quarn::logging::Logger::kError, e.what());
    return nullptr;
  }
}

void QuarnUtil::storeTokenWithSetting(const SecurityContextPtr& context, const TokenPtr& token,
                                      const std::string& settingName) {
  requireNonNull(context, "security context");
  requireNonNull(token, "token");
  // The token is added to the store before the setting that names it is written.
  context->getTokenStore()->addToken(token);
  const std::string fingerprint = token->getFingerprint(
      static_cast<quarn::core::HashUtil::HashAlgorithm>(kTokenFingerprintAlgorithm));
  context->getSettingsStore()->storeSetting(
      quarn::io::Setting::createStringSetting(settingName, fingerprint));
}

std::vector<QuarnUtil::CertificatePtr> QuarnUtil::getIntermediateCAs(
    const CertificatePtr& certificate, const SecurityContextPtr& context,
    const std::shared_ptr<quarn::io::IIOContext>& ioContext,
    const std::shared_ptr<quarn::secureio::IResourceRetriever>& retriever,
    const std::shared_ptr<quarn::secureio::NetworkConfig>& networkConfig) {
  const auto config = quarn::secureio::TrustChainBuilderConfig::createDefaultConfig(
      ioContext, retriever, networkConfig, kCertificateDownloadPolicy, kCertificateCheckPolicy);
  // The chain is built but not evaluated, with an empty list of extra certificates and at most
  // kMaxChainLength links.
  const auto chain =
      quarn::secureio::CertificateChainFactory::getUnevaluatedTrustChainForCertificate(
          context, certificate, {}, kMaxChainLength, config);
  std::vector<CertificatePtr> intermediates;
  for (const auto& link : chain) {
    // Links that are not intermediate CAs are dropped; the chain's order is kept.
    if (CertificateManager::isIntermediateCA(link)) intermediates.push_back(link);
  }
  return intermediates;
}

void QuarnUtil::evaluateTrust(
    const SecurityContextPtr& context,
    const std::shared_ptr<quarn::secureio::TrustChainBuilderConfig>& config, int securityLevel,
    const CertificatePtr& certificate, const std::vector<CertificatePtr>& furtherCertificates,
    const std::string& name) {
  using quarn::secureio::ITrustEvaluationResult;
  const auto evaluator = quarn::secureio::TrustEvaluatorFactory::createEvaluator(
      context, kMaxChainLength, config, securityLevel);
  const auto result = evaluator->evaluate(certificate, furtherCertificates);
  // A trusted certificate returns silently. Otherwise the message names `name` and the described
  // result type, for example "<name> does not conform to security requirements! <result>".
  if (result->isTrusted()) return;
  throw zrb::exception::IllegalStateException(
      name + " does not conform to security requirements! " +
      ITrustEvaluationResult::describeResultType(result->getResultType()));
}

}  // namespace zrb::io
