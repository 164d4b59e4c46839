/*
 * Converts between DER bytes and PEM text through OpenSSL memory BIOs. toPem writes one block, and
 * PemBlockReader reads blocks one at a time from a borrowed buffer, telling a normal end of text
 * from a damaged block.
 */
#include "quarn/core/PemText.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "quarn/core/OpenSSLError.h"
#include "quarn/core/OpenSSLHandles.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::core::detail {

bool looksLikeDer(const unsigned char* data, std::size_t size) {
  // Only the first byte is checked, against 0x30, the DER SEQUENCE tag; a PEM BEGIN line starts
  // with a dash instead.
  static constexpr unsigned char kSequenceTag = 0x30;
  return size > 0 && data[0] == kSequenceTag;
}

std::string toPem(const char* label, const std::vector<unsigned char>& der) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio(bio.get(), label, "", der.data(), static_cast<long>(der.size())) <= 0) {
    throwOpenSSLFailure<exception::CryptoException>("cannot write PEM text");
  }
  char* text = nullptr;
  // text points into the BIO's own buffer, so it is copied into the string before bio is freed on
  // return.
  const long length = BIO_get_mem_data(bio.get(), &text);
  return std::string(text, static_cast<std::size_t>(length));
}

PemBlockReader::PemBlockReader(const unsigned char* data, std::size_t size)
    : bio_(BIO_new_mem_buf(data, static_cast<int>(size))) {
  if (!bio_) throwOpenSSLFailure<exception::CryptoException>("cannot read PEM text");
}

std::optional<PemBlock> PemBlockReader::next() {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long length = 0;
  // PEM_read_bio skips any text before a BEGIN line. It hands out the name, header and data as
  // OpenSSL allocations, which are taken into owning pointers at once so every exit frees them.
  const int ok = PEM_read_bio(bio_.get(), &name, &header, &der, &length);
  OpenSSLStringPtr ownedName(name);
  OpenSSLStringPtr ownedHeader(header);
  OpenSSLBytesPtr ownedDer(der);
  if (ok != 1) {
    const unsigned long error = ERR_peek_last_error();
    clearOpenSSLErrors();
    // When no further BEGIN line is found, the read fails with PEM_R_NO_START_LINE, which marks
    // the normal end. Any other reason means a damaged block.
    if (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE) {
      return std::nullopt;
    }
    throw exception::IllegalArgumentException("damaged PEM block");
  }
  return PemBlock{name, std::vector<unsigned char>(der, der + length)};
}

}  // namespace quarn::core::detail
