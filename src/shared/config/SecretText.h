#pragma once
// A text that is a secret (a password of the configuration): its bytes live only in memory that
// is wiped before it is freed, from the moment it is read until the last copy goes. A vector,
// not a string, so that no short text sits unwiped inside the object itself. bytes() is what
// the platform's token and storage calls take. Plain value type; never logged, and it has no
// stream output, so a failed test assertion cannot print it either.

#include <string>
#include <string_view>

#include "quarn/base/SafeByteAllocator.h"

namespace zrb::config {

class SecretText {
 public:
  SecretText() = default;
  // Implicit, so that texts convert where a password is expected; the caller's own text stays
  // the caller's to wipe.
  SecretText(std::string_view text) : bytes_(text.begin(), text.end()) {}
  SecretText(const char* text) : SecretText(std::string_view(text)) {}
  SecretText(const std::string& text) : SecretText(std::string_view(text)) {}

  const quarn::base::SecureBytes& bytes() const { return bytes_; }
  // A view of the bytes as text, valid while this object lives unchanged.
  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  bool empty() const { return bytes_.empty(); }

  friend bool operator==(const SecretText&, const SecretText&) = default;

 private:
  quarn::base::SecureBytes bytes_;
};

}  // namespace zrb::config
