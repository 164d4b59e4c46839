#include "quarn/secureio/tls/SecureIOFactory.h"

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/TcpStream.h"
#include "quarn/secureio/tls/AsyncTLSStream.h"
#include "quarn/secureio/tls/TLSContextCache.h"

namespace quarn::secureio {
namespace {

// The one cache of built TLS contexts. It holds only immutable contexts, derived from their
// configuration, so sharing it process-wide changes no behaviour; it saves the context build
// on every connection, which would cost more than the handshake.
TLSContextCache& contextCache() {
  static TLSContextCache cache;
  return cache;
}

std::shared_ptr<io::TcpStream> connectionOf(
    const std::shared_ptr<io::IIOContext>& ioContext,
    const std::shared_ptr<io::IAsyncTimeoutStream>& stream) {
  if (!ioContext) throw exception::IllegalArgumentException("I/O context cannot be null");
  if (!stream) throw exception::IllegalArgumentException("stream cannot be null");
  auto tcp = std::dynamic_pointer_cast<io::TcpStream>(stream);
  if (!tcp) {
    throw exception::IllegalArgumentException("TLS needs a TCP connection of this platform");
  }
  return tcp;
}

void applyCommonSettings(const TLSContextSettings& settings, TLSContextConfig& config,
                         bool tokenRequired) {
  const auto& token = settings.getAuthenticationToken();
  if (token) {
    config.certificate = token->getCertificate();
    config.keyPair = token->getKeyPair();  // raises IllegalStateException while locked
  } else if (tokenRequired) {
    throw exception::IllegalArgumentException("a TLS server needs an authentication token");
  }
  config.supportedGroups =
      settings.getSupportedGroups().value_or(TLSContextSettings::kDefaultSupportedGroups);
  config.securityLevel =
      settings.getSecurityLevel().value_or(TLSContextSettings::kDefaultSecurityLevel);
}

}  // namespace

std::shared_ptr<ITLSStream> SecureIOFactory::createAsyncKeyBasedTLSServerStream(
    const std::shared_ptr<core::ISecurityContext>& serverContext,
    const std::shared_ptr<io::IIOContext>& ioContext,
    const std::shared_ptr<io::IAsyncTimeoutStream>& stream,
    const std::shared_ptr<TLSKeyBasedServerContextSettings>& settings,
    const TrustChainBuilderConfig&, int) {
  return createAsyncKeyBasedTLSServerStream(serverContext, ioContext, stream, settings);
}

std::shared_ptr<ITLSStream> SecureIOFactory::createAsyncKeyBasedTLSServerStream(
    const std::shared_ptr<core::ISecurityContext>&,
    const std::shared_ptr<io::IIOContext>& ioContext,
    const std::shared_ptr<io::IAsyncTimeoutStream>& stream,
    const std::shared_ptr<TLSKeyBasedServerContextSettings>& settings) {
  if (!settings) throw exception::IllegalArgumentException("TLS settings cannot be null");
  auto tcp = connectionOf(ioContext, stream);
  TLSContextConfig config;
  config.role = TLSContextConfig::Role::kKeyBasedServer;
  config.clientAuthentication = settings->getClientAuthenticationRequestType();
  applyCommonSettings(*settings, config, true);
  return AsyncTLSStream::create(std::move(tcp), contextCache().get(config),
                                settings->getAllowedClientPublicKeys(), "");
}

std::shared_ptr<ITLSStream> SecureIOFactory::createAsyncTLSServerStream(
    const std::shared_ptr<core::ISecurityContext>& serverContext,
    const std::shared_ptr<io::IIOContext>& ioContext,
    const std::shared_ptr<io::IAsyncTimeoutStream>& stream,
    const std::shared_ptr<TLSServerContextSettings>& settings, const TrustChainBuilderConfig&,
    int) {
  return createAsyncTLSServerStream(serverContext, ioContext, stream, settings);
}

std::shared_ptr<ITLSStream> SecureIOFactory::createAsyncTLSServerStream(
    const std::shared_ptr<core::ISecurityContext>&,
    const std::shared_ptr<io::IIOContext>& ioContext,
    const std::shared_ptr<io::IAsyncTimeoutStream>& stream,
    const std::shared_ptr<TLSServerContextSettings>& settings) {
  if (!settings) throw exception::IllegalArgumentException("TLS settings cannot be null");
  auto tcp = connectionOf(ioContext, stream);
  TLSContextConfig config;
  config.role = TLSContextConfig::Role::kServer;
  applyCommonSettings(*settings, config, true);
  return AsyncTLSStream::create(std::move(tcp), contextCache().get(config), nullptr, "");
}

std::shared_ptr<ITLSStream> SecureIOFactory::createAsyncTLSClientStream(
    const std::shared_ptr<core::ISecurityContext>&,
    const std::shared_ptr<io::IIOContext>& ioContext,
    const std::shared_ptr<io::IAsyncTimeoutStream>& stream,
    const std::shared_ptr<TLSClientContextSettings>& settings) {
  if (!settings) throw exception::IllegalArgumentException("TLS settings cannot be null");
  auto tcp = connectionOf(ioContext, stream);
  TLSContextConfig config;
  config.role = TLSContextConfig::Role::kClient;
  applyCommonSettings(*settings, config, false);
  config.trustedRoots = settings->getTrustedRootCertificates();
  config.intermediates = settings->getIntermediateCertificates();
  return AsyncTLSStream::create(std::move(tcp), contextCache().get(config), nullptr,
                                settings->getHostName());
}

}  // namespace quarn::secureio
