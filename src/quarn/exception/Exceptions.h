#pragma once
// The platform layer's exception family. Every failure of the layer is one of these, raised near
// its cause with a plain English message that never carries secret material. The program code
// catches them by type, so the hierarchy is part of the contract:
//   FileNotFoundException is an IOException, TokenParsingException is a TokenException.

#include <stdexcept>
#include <string>

namespace quarn::exception {

// Common base so that a component edge can catch "any platform failure" in one handler.
class QuarnException : public std::runtime_error {
 public:
  explicit QuarnException(const std::string& message) : std::runtime_error(message) {}
};

#define QUARN_DECLARE_EXCEPTION(Name, Base)                          \
  class Name : public Base {                                         \
   public:                                                           \
    explicit Name(const std::string& message) : Base(message) {}     \
  }

QUARN_DECLARE_EXCEPTION(IllegalArgumentException, QuarnException);
QUARN_DECLARE_EXCEPTION(IllegalStateException, QuarnException);
QUARN_DECLARE_EXCEPTION(IOException, QuarnException);
QUARN_DECLARE_EXCEPTION(FileNotFoundException, IOException);
QUARN_DECLARE_EXCEPTION(CryptoException, QuarnException);
QUARN_DECLARE_EXCEPTION(TokenException, QuarnException);
QUARN_DECLARE_EXCEPTION(TokenParsingException, TokenException);
QUARN_DECLARE_EXCEPTION(SecurityFrameworkRuntimeException, QuarnException);

#undef QUARN_DECLARE_EXCEPTION

}  // namespace quarn::exception
