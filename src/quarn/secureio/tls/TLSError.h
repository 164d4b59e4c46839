#pragma once
// Error codes of the TLS streams. OpenSSL's own failures travel in Asio's "asio.ssl" category
// (the message is OpenSSL's reason); what the layer decides itself is in "quarn.tls", and a
// server chain that fails verification in "quarn.tls.verify" with the X.509 verification code as
// value (the message is OpenSSL's text for it).

#include <boost/system/error_code.hpp>

namespace quarn::secureio {

enum class TLSError {
  // The client's key is not one of the allowed keys (or the allowed set is empty).
  kClientKeyNotAdmitted = 1,
  // Read or write before the handshake finished, or a second handshake.
  kHandshakeNotDone = 2,
  // The handshake was started on a stream whose connection is already closed.
  kConnectionClosed = 3,
};

const boost::system::error_category& tlsErrorCategory() noexcept;
const boost::system::error_category& tlsVerifyErrorCategory() noexcept;

inline boost::system::error_code makeErrorCode(TLSError error) noexcept {
  return {static_cast<int>(error), tlsErrorCategory()};
}

}  // namespace quarn::secureio
