#include "quarn/core/OpenSSLDistinguishedName.h"

#include <openssl/objects.h>

#include "quarn/core/OpenSSLError.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::core {

namespace {

// RFC 2253 order and escaping, but UTF-8 kept as it is rather than escaped byte by byte, so
// that "Müller" reads as such.
constexpr unsigned long kOneLineFlags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;

std::string oneLine(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, kOneLineFlags) < 0) {
    detail::throwOpenSSLFailure<exception::CryptoException>("cannot print distinguished name");
  }
  char* text = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &text);
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace

OpenSSLDistinguishedName::OpenSSLDistinguishedName(const X509_NAME* name)
    : name_(name != nullptr ? X509_NAME_dup(name) : nullptr) {
  if (!name_) {
    detail::throwOpenSSLFailure<exception::CryptoException>("cannot copy distinguished name");
  }
  text_ = oneLine(name_.get());
}

std::vector<std::string> OpenSSLDistinguishedName::getAttributeValues(
    const std::string& attribute) const {
  std::vector<std::string> values;
  const int nid = OBJ_txt2nid(attribute.c_str());
  if (nid == NID_undef) {
    detail::clearOpenSSLErrors();
    return values;
  }
  for (int index = X509_NAME_get_index_by_NID(name_.get(), nid, -1); index >= 0;
       index = X509_NAME_get_index_by_NID(name_.get(), nid, index)) {
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name_.get(), index));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    OpenSSLBytesPtr owned(utf8);
    if (length < 0) {
      detail::throwOpenSSLFailure<exception::CryptoException>("cannot read name attribute");
    }
    values.emplace_back(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  }
  return values;
}

}  // namespace quarn::core
