/*
 * Defines the two error categories that TLSError.h declares: one maps the layer's own TLSError
 * values to fixed messages, and the other turns an X.509 verification code into OpenSSL's text for
 * it. Each category is a function-local static, so one instance serves every error code that names
 * it.
 */
#include "quarn/secureio/tls/TLSError.h"

#include <openssl/x509.h>

#include <string>

namespace quarn::secureio {
namespace {

class TLSErrorCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "quarn.tls"; }
  std::string message(int value) const override {
    switch (static_cast<TLSError>(value)) {
      case TLSError::kClientKeyNotAdmitted:
        return "client key not admitted";
      case TLSError::kHandshakeNotDone:
        return "TLS handshake not done";
      case TLSError::kConnectionClosed:
        return "connection closed before the TLS handshake";
    }
    // Reached for any value outside the three enumerators, such as 0.
    return "unknown TLS error";
  }
};

class TLSVerifyErrorCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "quarn.tls.verify"; }
  std::string message(int value) const override {
    return std::string("server certificate verification failed: ") +
           X509_verify_cert_error_string(value);
  }
};

}  // namespace

const boost::system::error_category& tlsErrorCategory() noexcept {
  static const TLSErrorCategory category;
  return category;
}

const boost::system::error_category& tlsVerifyErrorCategory() noexcept {
  static const TLSVerifyErrorCategory category;
  return category;
}

}  // namespace quarn::secureio
