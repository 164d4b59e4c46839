#pragma once
// Internal to quarn/core: PEM framing (RFC 7468) around DER encodings. Stateless; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "quarn/core/OpenSSLHandles.h"

namespace quarn::core::detail {

// True when the bytes open like DER (a SEQUENCE); anything else is taken for PEM text, which
// may carry explanatory text before its first block.
bool looksLikeDer(const unsigned char* data, std::size_t size);

// PEM text of one block with the given label ("PUBLIC KEY", "CERTIFICATE").
std::string toPem(const char* label, const std::vector<unsigned char>& der);

struct PemBlock {
  std::string label;
  std::vector<unsigned char> der;
};

// Walks the PEM blocks of a text in order; text between blocks is ignored. Borrows the bytes,
// which must outlive the reader.
class PemBlockReader {
 public:
  PemBlockReader(const unsigned char* data, std::size_t size);
  // The next block; nothing at the end of the text. A damaged block (bad Base64, no end line)
  // raises IllegalArgumentException.
  std::optional<PemBlock> next();

 private:
  BioPtr bio_;
};

}  // namespace quarn::core::detail
