#pragma once
// Creates TLS streams over connected TCP streams. Stateless apart from the cache of TLS
// contexts (one per configuration, see TLSContextCache); any thread.
//
// Every stream comes back not yet started: call ITLSStream::handshake. It runs on the strand and
// context of the connection below it (`ioContext` must be that connection's context) and owns
// that connection; the connection's read and write time limits apply to the handshake and to
// every later read and write.
//
// Groups and security level come from the settings when they set them, else the defaults of
// TLSContextSettings. Failures to build the TLS context raise IllegalArgumentException (a
// missing or locked token, a key that does not match its certificate, an unknown group) or
// CryptoException; a null argument raises IllegalArgumentException.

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

  // Client: verifies the server chain against the settings' trusted roots and the host name;
  // presents the settings' token when the server asks for a certificate. `serverContext` may
  // be null.
  static std::shared_ptr<ITLSStream> createAsyncTLSClientStream(
      const std::shared_ptr<core::ISecurityContext>& serverContext,
      const std::shared_ptr<io::IIOContext>& ioContext,
      const std::shared_ptr<io::IAsyncTimeoutStream>& stream,
      const std::shared_ptr<TLSClientContextSettings>& settings);
};

}  // namespace quarn::secureio
