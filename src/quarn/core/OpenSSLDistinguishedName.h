#pragma once
// The layer's distinguished name: its own copy of an OpenSSL X509_NAME. Immutable; shared
// between threads.

#include <string>
#include <vector>

#include "quarn/core/IDistinguishedName.h"
#include "quarn/core/OpenSSLHandles.h"

namespace quarn::core {

class OpenSSLDistinguishedName final : public IDistinguishedName {
 public:
  // Copies `name`; the caller keeps its own.
  explicit OpenSSLDistinguishedName(const X509_NAME* name);

  std::vector<std::string> getAttributeValues(const std::string& attribute) const override;
  std::string toString() const override { return text_; }

  const X509_NAME* handle() const { return name_.get(); }

 private:
  X509NamePtr name_;
  std::string text_;
};

}  // namespace quarn::core
