/*
 * Parses X.509 certificates from DER bytes or PEM text, and tests whether a certificate is an
 * intermediate CA. DER input is decoded directly with OpenSSL. PEM input is walked block by block,
 * skipping blocks whose label is not a certificate label and decoding each certificate body
 * through the same DER path. The reader entry points first read the whole input into a secure byte
 * vector. Decoding failures clear the OpenSSL error queue and raise IllegalArgumentException.
 */
#include "quarn/core/CertificateManager.h"

#include <openssl/pem.h>

#include <optional>

#include "quarn/core/OpenSSLCertificate.h"
#include "quarn/core/OpenSSLError.h"
#include "quarn/core/OpenSSLHandles.h"
#include "quarn/core/PemText.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::core {

namespace {

std::shared_ptr<ICertificate> decodeCertificate(const unsigned char* data, std::size_t size) {
  const unsigned char* cursor = data;
  // d2i_X509 advances cursor past the bytes it consumed; the check below requires that to be every
  // byte, so trailing data after a valid certificate is rejected too.
  X509Ptr certificate(size == 0 ? nullptr : d2i_X509(nullptr, &cursor, static_cast<long>(size)));
  if (!certificate || cursor != data + size) {
    // Clears the queue so this failure's OpenSSL errors are not left on the thread's error queue.
    detail::clearOpenSSLErrors();
    throw exception::IllegalArgumentException("bytes are no certificate");
  }
  return std::make_shared<OpenSSLCertificate>(std::move(certificate));
}

bool isCertificateLabel(const std::string& label) {
  // Accepts both the current and the older PEM certificate labels.
  return label == PEM_STRING_X509 || label == PEM_STRING_X509_OLD;
}

// The certificates among the PEM blocks of a text.
class PemCertificateBlocks {
 public:
  PemCertificateBlocks(const unsigned char* data, std::size_t size) : blocks_(data, size) {}

  // The next certificate; nothing at the end of the text. Blocks of other kinds are skipped;
  // a damaged block raises IllegalArgumentException.
  std::optional<std::shared_ptr<ICertificate>> next() {
    // Loops until a certificate block turns up or the PEM reader reaches the end of the text.
    while (std::optional<detail::PemBlock> block = blocks_.next()) {
      if (isCertificateLabel(block->label)) {
        // A damaged certificate block throws from here rather than being skipped.
        return decodeCertificate(block->der.data(), block->der.size());
      }
    }
    return std::nullopt;
  }

 private:
  detail::PemBlockReader blocks_;
};

}  // namespace

std::shared_ptr<ICertificate> CertificateManager::parseCertificate(const unsigned char* data,
                                                                   std::size_t size) {
  if (data == nullptr || size == 0) {
    throw exception::IllegalArgumentException("certificate bytes are empty");
  }
  // DER is tried first; anything else is treated as PEM, and only its first certificate is
  // returned.
  if (detail::looksLikeDer(data, size)) return decodeCertificate(data, size);
  std::optional<std::shared_ptr<ICertificate>> first = PemCertificateBlocks(data, size).next();
  if (!first) throw exception::IllegalArgumentException("PEM text holds no certificate");
  return *first;
}

std::shared_ptr<ICertificate> CertificateManager::parseCertificateFromReader(
    const std::shared_ptr<io::IReader>& reader) {
  if (!reader) throw exception::IllegalArgumentException("certificate reader is null");
  // Reading into SecureBytes means the input is wiped when the vector is freed.
  const base::SecureBytes bytes = reader->readAll();
  return parseCertificate(bytes.data(), bytes.size());
}

std::vector<std::shared_ptr<ICertificate>> CertificateManager::parsePEMCertificatesFromReader(
    const std::shared_ptr<io::IReader>& reader) {
  if (!reader) throw exception::IllegalArgumentException("certificate reader is null");
  const base::SecureBytes bytes = reader->readAll();
  std::vector<std::shared_ptr<ICertificate>> certificates;
  // Empty input gives an empty list here, whereas parseCertificate raises for empty bytes.
  if (bytes.empty()) return certificates;
  PemCertificateBlocks blocks(bytes.data(), bytes.size());
  while (std::optional<std::shared_ptr<ICertificate>> certificate = blocks.next()) {
    certificates.push_back(std::move(*certificate));
  }
  return certificates;
}

bool CertificateManager::isIntermediateCA(const std::shared_ptr<ICertificate>& certificate) {
  if (!certificate) throw exception::IllegalArgumentException("certificate is null");
  X509* handle = certificateHandle(*certificate);
  // Computes the cached extension flags on first use; OpenSSL guards that with a lock.
  const uint32_t flags = X509_get_extension_flags(handle);
  // The CA flag from basicConstraints counts only when OpenSSL found no invalid extension.
  const bool ca = (flags & EXFLAG_CA) != 0 && (flags & EXFLAG_INVALID) == 0;
  const bool selfIssued =
      X509_NAME_cmp(X509_get_subject_name(handle), X509_get_issuer_name(handle)) == 0;
  return ca && !selfIssued;
}

}  // namespace quarn::core
