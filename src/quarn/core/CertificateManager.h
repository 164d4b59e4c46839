#pragma once
// Parses certificates. Stateless; any thread.
//
// Failures: bytes that are no certificate raise IllegalArgumentException; reading failures
// IOException (FileNotFoundException from a file reader of a missing file).

#include <memory>
#include <vector>

#include "quarn/core/ICertificate.h"
#include "quarn/io/IReader.h"

namespace quarn::core {

class CertificateManager {
 public:
  // DER, or PEM (the first certificate of the text).
  template <typename Bytes>
  static std::shared_ptr<ICertificate> parseCertificateFromBytes(const Bytes& bytes) {
    return parseCertificate(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  static std::shared_ptr<ICertificate> parseCertificate(const unsigned char* data,
                                                        std::size_t size);
  static std::shared_ptr<ICertificate> parseCertificateFromReader(
      const std::shared_ptr<io::IReader>& reader);
  // Every certificate of a PEM text, in order; text without any certificate gives an empty
  // vector, a damaged certificate block raises IllegalArgumentException.
  static std::vector<std::shared_ptr<ICertificate>> parsePEMCertificatesFromReader(
      const std::shared_ptr<io::IReader>& reader);
  // A CA certificate (basicConstraints CA:TRUE) that is not self-issued.
  static bool isIntermediateCA(const std::shared_ptr<ICertificate>& certificate);
};

}  // namespace quarn::core
