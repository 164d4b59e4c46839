/*
 * Turns PEM files into the objects the TLS layer takes. loadPemToken parses a key file and a
 * certificate file into a token that is always unlocked. readAllowedKeyEncodings scans a file for
 * BEGIN/END blocks and keeps the DER public key of each certificate or public-key block, which
 * loadAllowedKeys hands to AllowedPublicKeySet. Every file goes through readText, so a missing
 * file raises FileNotFoundException before any parsing starts.
 */
#include "PemIdentity.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "quarn/core/CertificateManager.h"
#include "quarn/core/IKeyPair.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/exception/Exceptions.h"

namespace zrb::testpeer {
namespace {

// Reads the whole file as bytes in binary mode, so line endings reach the PEM parsers unchanged.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw quarn::exception::FileNotFoundException("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Token over an already parsed key pair and certificate: unlock ignores its argument and
// isUnlocked is always true. The public key and fingerprint come from the certificate, not from
// the key pair.
class PemToken final : public quarn::core::IToken {
 public:
  PemToken(std::shared_ptr<quarn::core::IKeyPair> keyPair,
           std::shared_ptr<quarn::core::ICertificate> certificate)
      : keyPair_(std::move(keyPair)), certificate_(std::move(certificate)) {}

  void unlock(const quarn::base::SecureBytes&) override {}
  bool isUnlocked() const override { return true; }
  std::shared_ptr<quarn::core::ICertificate> getCertificate() const override {
    return certificate_;
  }
  std::shared_ptr<quarn::core::IAsymmetricPublicKey> getPublicKey() const override {
    return certificate_->getPublicKey();
  }
  std::shared_ptr<quarn::core::IKeyPair> getKeyPair() const override { return keyPair_; }
  std::string getFingerprint(quarn::core::HashUtil::HashAlgorithm algorithm) const override {
    return certificate_->getFingerprint(algorithm);
  }

 private:
  const std::shared_ptr<quarn::core::IKeyPair> keyPair_;
  const std::shared_ptr<quarn::core::ICertificate> certificate_;
};

}  // namespace

std::shared_ptr<quarn::core::IToken> loadPemToken(const std::string& keyPath,
                                                  const std::string& certificatePath) {
  const std::string keyText = readText(keyPath);
  const quarn::base::SecureBytes keyBytes(keyText.begin(), keyText.end());
  auto keyPair =
      quarn::core::KeyFactory::parsePKCS8KeyPair(keyBytes, {}, quarn::core::IKeyPair::kPEM);
  auto certificate =
      quarn::core::CertificateManager::parseCertificateFromBytes(readText(certificatePath));
  return std::make_shared<PemToken>(std::move(keyPair), std::move(certificate));
}

std::shared_ptr<const quarn::secureio::AllowedPublicKeySet> loadAllowedKeys(
    const std::string& path) {
  return quarn::secureio::AllowedPublicKeySet::createFromEncodings(readAllowedKeyEncodings(path));
}

std::vector<std::vector<unsigned char>> readAllowedKeyEncodings(const std::string& path) {
  const std::string text = readText(path);
  std::vector<std::vector<unsigned char>> encodings;
  const std::string begin = "-----BEGIN ";
  std::size_t position = 0;
  // Scans block by block. For "-----BEGIN PUBLIC KEY-----" the label is "PUBLIC KEY", and the
  // block runs through "-----END PUBLIC KEY-----". The next search starts after that marker, so
  // keys come out in file order. A BEGIN without a closing "-----", or without its END marker,
  // stops the scan. A file with no blocks yields an empty list.
  while ((position = text.find(begin, position)) != std::string::npos) {
    const std::size_t labelEnd = text.find("-----", position + begin.size());
    if (labelEnd == std::string::npos) break;
    const std::string label =
        text.substr(position + begin.size(), labelEnd - position - begin.size());
    const std::string endMarker = "-----END " + label + "-----";
    const std::size_t end = text.find(endMarker, labelEnd);
    if (end == std::string::npos) break;
    const std::string block = text.substr(position, end + endMarker.size() - position);
    if (label == "CERTIFICATE") {
      encodings.push_back(quarn::core::CertificateManager::parseCertificateFromBytes(block)
                              ->getPublicKey()
                              ->getEncoded());
    } else if (label == "PUBLIC KEY") {
      encodings.push_back(quarn::core::KeyFactory::parseAsymmetricPublicKey(block)->getEncoded());
    }
    position = end + endMarker.size();
  }
  return encodings;
}

}  // namespace zrb::testpeer
