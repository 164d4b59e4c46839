#pragma once
// Receives the end of a TLS handshake. Implemented by program code; the TLS stream keeps the
// handler alive (shared_ptr) until it has called handshakeCompleted, exactly once, on a worker
// thread of the stream's context.

#include "quarn/io/net/ErrorCode.h"

namespace quarn::secureio {

class IAsyncHandshakeHandler {
 public:
  virtual ~IAsyncHandshakeHandler() = default;

  // No error: the handshake finished and the peer was admitted; the stream now carries data.
  // Otherwise the stream is closed: a transport failure or time limit of the connection below,
  // a TLS failure (asio.ssl category, OpenSSL's reason as message), a refused client key
  // (TLSError::kClientKeyNotAdmitted) or a server chain that does not verify
  // (tlsVerifyErrorCategory, the X.509 reason as message).
  virtual void handshakeCompleted(const io::ErrorCode& error) = 0;
};

}  // namespace quarn::secureio
