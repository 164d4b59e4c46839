#pragma once
// Creates TLS streams over connected TCP streams. Stateless; any thread. The TLS contexts it
// builds (one per configuration) are kept by the security context a stream is created with,
// and live as long as it does and as the streams that use them.
//
// Every stream comes back not yet started: call ITLSStream::handshake. It runs on the strand and
// context of the connection below it (`ioContext` must be that connection's context) and owns
// that connection; its read time limit when the handshake starts bounds the whole handshake
// from its start, and its read and write time limits apply to every socket wait (as idle
// limits) during and after it.
//
// The security context (`serverContext`, the context of whichever side creates the stream)
// supplies what the settings leave unset: the groups and security level of its TLS
// configuration (TLSConfigurationManager) and, for clients, its trusted roots
// (TrustEvaluatorFactory) and the token bound to the host. A change of the context's TLS
// configuration applies to the streams created after it. A null security context stands for
// the defaults of TLSContextSettings, no roots and no bound token, and every such stream
// builds its own TLS context: meant for tests and tools, not for a server's every connection.
//
// Failures to build the TLS context raise IllegalArgumentException (a missing or locked token,
// a key that does not match its certificate, an unknown group) or CryptoException; a null
// argument other than the security context raises IllegalArgumentException.

#include <memory>

#include "quarn/io/net/IAsyncTimeoutStream.h"
#include "quarn/io/net/IIOContext.h"
#include "quarn/secureio/tls/ITLSStream.h"
#include "quarn/secureio/tls/TLSClientContextSettings.h"
#include "quarn/secureio/tls/TLSKeyBasedServerContextSettings.h"
#include "quarn/secureio/tls/TLSServerContextSettings.h"

namespace quarn::core {
class ISecurityContext;
}

namespace quarn::secureio {

class TrustChainBuilderConfig;

class SecureIOFactory {
 public:
  // How failures are reported; 0 (the only mode) reports them through the handlers.
  enum ErrorMode : int { kReportToHandlers = 0 };

  // Server with client-key admission (see TLSKeyBasedServerContextSettings). The trust chain
  // configuration is accepted for the callers' sake: admission looks at the key alone.
  static std::shared_ptr<ITLSStream> createAsyncKeyBasedTLSServerStream(
      const std::shared_ptr<core::ISecurityContext>& serverContext,
      const std::shared_ptr<io::IIOContext>& ioContext,
      const std::shared_ptr<io::IAsyncTimeoutStream>& stream,
      const std::shared_ptr<TLSKeyBasedServerContextSettings>& settings,
      const TrustChainBuilderConfig& trustChainConfig, int errorMode);

  // The same, for callers without a trust chain configuration (tools, tests).
  static std::shared_ptr<ITLSStream> createAsyncKeyBasedTLSServerStream(
      const std::shared_ptr<core::ISecurityContext>& serverContext,
      const std::shared_ptr<io::IIOContext>& ioContext,
      const std::shared_ptr<io::IAsyncTimeoutStream>& stream,
      const std::shared_ptr<TLSKeyBasedServerContextSettings>& settings);

  // Server authentication only.
  static std::shared_ptr<ITLSStream> createAsyncTLSServerStream(
      const std::shared_ptr<core::ISecurityContext>& serverContext,
      const std::shared_ptr<io::IIOContext>& ioContext,
      const std::shared_ptr<io::IAsyncTimeoutStream>& stream,
      const std::shared_ptr<TLSServerContextSettings>& settings,
      const TrustChainBuilderConfig& trustChainConfig, int errorMode);

  static std::shared_ptr<ITLSStream> createAsyncTLSServerStream(
      const std::shared_ptr<core::ISecurityContext>& serverContext,
      const std::shared_ptr<io::IIOContext>& ioContext,
      const std::shared_ptr<io::IAsyncTimeoutStream>& stream,
      const std::shared_ptr<TLSServerContextSettings>& settings);

  // Client: verifies the server chain against the settings' trusted roots, or the security
  // context's when the settings have none, and the host name; presents, when the server asks
  // for a certificate, the settings' token, or else the token the context binds to the host.
  // Looking the bound token up raises as TLSConfigurationManager::getTokenForHost (a closed
  // context, a bound token missing from the store).
  static std::shared_ptr<ITLSStream> createAsyncTLSClientStream(
      const std::shared_ptr<core::ISecurityContext>& serverContext,
      const std::shared_ptr<io::IIOContext>& ioContext,
      const std::shared_ptr<io::IAsyncTimeoutStream>& stream,
      const std::shared_ptr<TLSClientContextSettings>& settings);

  // The same client over any connected stream of this layer: a TCP connection (which gets the
  // stream above) or another TLS stream, as when a server is reached through a CONNECT tunnel
  // inside a TLS session with a proxy. The stream runs on the strand and context of `stream`
  // and owns it; the time limits of the TCP connection at the bottom apply. A stream of another
  // kind raises IllegalArgumentException.
  static std::shared_ptr<ITLSStream> createAsyncTLSClientStreamOver(
      const std::shared_ptr<core::ISecurityContext>& serverContext,
      const std::shared_ptr<io::IAsyncStream>& stream,
      const std::shared_ptr<TLSClientContextSettings>& settings);
};

}  // namespace quarn::secureio
