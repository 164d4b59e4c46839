#pragma once
// The result of an asynchronous operation: a boost::system::error_code behind a small value type,
// so that program code can test, print and log it without knowing the error categories. A
// default-constructed code means success. Plain value type; safe to copy between threads.

#include <boost/system/error_code.hpp>
#include <string>

namespace quarn::io {

class ErrorCode {
 public:
  ErrorCode() noexcept = default;
  // Implicit on purpose: layer code completes handlers straight from Asio's codes.
  ErrorCode(const boost::system::error_code& code) noexcept : code_(code) {}  // NOLINT

  // True when the code is an error (the operation failed).
  explicit operator bool() const noexcept { return static_cast<bool>(code_); }
  bool isError() const noexcept { return static_cast<bool>(code_); }

  int value() const noexcept { return code_.value(); }
  std::string message() const { return code_.message(); }
  // Name of the error category, e.g. "system", "asio.misc", "quarn.net".
  const char* category() const noexcept { return code_.category().name(); }

  const boost::system::error_code& getErrorCode() const noexcept { return code_; }

  friend bool operator==(const ErrorCode& a, const ErrorCode& b) noexcept {
    return a.code_ == b.code_;
  }

 private:
  boost::system::error_code code_;
};

}  // namespace quarn::io
