#pragma once
// Internal to quarn/core: a password as the NUL-terminated text that OpenSSL's PKCS#12 and PEM
// functions take, held in wiped memory.

#include <vector>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::core::detail {

class PasswordText {
 public:
  // Raises IllegalArgumentException when the password holds a NUL byte, which such a text
  // cannot carry.
  explicit PasswordText(const base::SecureBytes& password) {
    text_.reserve(password.size() + 1);
    for (const unsigned char byte : password) {
      if (byte == 0) throw exception::IllegalArgumentException("password contains a NUL byte");
      text_.push_back(static_cast<char>(byte));
    }
    text_.push_back('\0');
  }
  const char* get() const { return text_.data(); }

 private:
  std::vector<char, base::SafeByteAllocator<char>> text_;
};

}  // namespace quarn::core::detail
