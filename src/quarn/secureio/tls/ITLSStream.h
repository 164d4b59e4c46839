#pragma once
// A TLS stream over a connected byte stream (made by SecureIOFactory, not yet started). After a
// successful handshake it is an ordinary IAsyncStream of plaintext; the IAsyncStream rules for
// threads, handlers and closing hold. Reads and writes before the handshake has finished fail
// with TLSError::kHandshakeNotDone. The stream owns the connection below it.
//
// Closing sends close_notify (after the writes already queued) and then closes the connection;
// the peer's close_notify ends reading with boost::asio::error::eof, a connection that ends
// without one with boost::asio::ssl::error::stream_truncated (both connection-closed errors).

#include <memory>
#include <optional>
#include <string>

#include "quarn/core/ICertificate.h"
#include "quarn/io/net/IAsyncStream.h"
#include "quarn/io/net/IAsyncTimeoutStream.h"
#include "quarn/secureio/tls/IAsyncHandshakeHandler.h"

namespace quarn::secureio {

class ITLSStream : public io::IAsyncStream {
 public:
  // What a server asks of its clients. kRequire: a certificate must be presented; kRequest: one
  // is asked for but may be missing. Key-based servers demand one whatever the type.
  enum ClientAuthenticationRequestType : int { kNone = 0, kRequest = 1, kRequire = 2 };

  // Starts the handshake; the handler is called once. A second call, or a null handler,
  // raises IllegalStateException / IllegalArgumentException.
  virtual void handshake(std::shared_ptr<IAsyncHandshakeHandler> handler) = 0;

  // True once the handshake has finished successfully.
  virtual bool isHandshakeComplete() const = 0;

  // The peer's leaf certificate, once the handshake has succeeded: empty before, when the peer
  // presented none, and after a failed handshake (a refused certificate proves nothing: anyone
  // can present another user's certificate without its key).
  virtual std::optional<std::shared_ptr<core::ICertificate>> getPeerCertificate() const = 0;

  // The negotiated protocol ("TLSv1.3") and cipher suite; empty before the handshake.
  virtual std::string getProtocolVersion() const = 0;
  virtual std::string getCipherName() const = 0;

  // The connection below, whose time limits apply to every read and write of the TLS stream.
  virtual std::shared_ptr<io::IAsyncTimeoutStream> getLowerStream() const = 0;
};

}  // namespace quarn::secureio
