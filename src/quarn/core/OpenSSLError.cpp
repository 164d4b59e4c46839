#include "quarn/core/OpenSSLError.h"

#include <openssl/err.h>

namespace quarn::core::detail {

std::string takeOpenSSLErrorReason() {
  const unsigned long error = ERR_peek_error();
  std::string reason;
  if (error != 0) {
    const char* text = ERR_reason_error_string(error);
    reason = text != nullptr ? text : "error code " + std::to_string(ERR_GET_REASON(error));
  }
  ERR_clear_error();
  return reason;
}

std::string withOpenSSLReason(const std::string& message) {
  const std::string reason = takeOpenSSLErrorReason();
  return reason.empty() ? message : message + ": " + reason;
}

void clearOpenSSLErrors() noexcept { ERR_clear_error(); }

}  // namespace quarn::core::detail
