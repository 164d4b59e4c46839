/*
 * Turns the factory's public calls into TLS streams. Each entry point checks its arguments and
 * fills a TLSContextConfig with the role, token, groups and security level, plus trusted roots and
 * intermediates for clients. builtContext turns that config into a TLS context, and the connection
 * is wrapped in an AsyncTLSStream, or in a LayeredTLSStream when a client runs over a stream that
 * is not a TCP connection. applyCommonSettings and clientContext let values from the settings take
 * precedence over the security context's. The overloads that take a trust chain configuration and
 * an error mode ignore both and forward.
 */
#include "quarn/secureio/tls/SecureIOFactory.h"

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/TcpStream.h"
#include "quarn/secureio/SecurityContextSettings.h"
#include "quarn/secureio/TLSConfigurationManager.h"
#include "quarn/secureio/TrustEvaluatorFactory.h"
#include "quarn/secureio/tls/AsyncTLSStream.h"
#include "quarn/secureio/tls/LayeredTLSStream.h"
#include "quarn/secureio/tls/TLSContextCache.h"

namespace quarn::secureio {
namespace {

using SecurityContextPtr = std::shared_ptr<core::ISecurityContext>;

// Both pointers are checked, but ioContext is only checked for null: nothing compares it with the
// connection's own context. A stream that is not the platform's TcpStream raises here instead of
// falling back to LayeredTLSStream.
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

// If the token is locked, getKeyPair raises after the certificate has already been copied, but
// each caller's config is local and is dropped with the exception.
void presentToken(const std::shared_ptr<core::IToken>& token, TLSContextConfig& config) {
  config.certificate = token->getCertificate();
  config.keyPair = token->getKeyPair();  // raises IllegalStateException while locked
}

// Groups and level: the endpoint's overrides, else its security context's, else the defaults.
void applyCommonSettings(const SecurityContextPtr& securityContext,
                         const TLSContextSettings& settings, TLSContextConfig& config,
                         bool tokenRequired) {
  // A token in the settings is presented in any role. Only servers (tokenRequired) fail without
  // one; a client may still get a host-bound token later, in clientContext.
  if (const auto& token = settings.getAuthenticationToken()) {
    presentToken(token, config);
  } else if (tokenRequired) {
    throw exception::IllegalArgumentException("a TLS server needs an authentication token");
  }
  const auto& groups = settings.getSupportedGroups();
  const auto& level = settings.getSecurityLevel();
  // The context's TLS configuration is fetched only when groups, level or both are unset, and a
  // value set in the settings still wins. Example: settings that give groups but no level take
  // their groups from the settings and their level from the context.
  if (securityContext && (!groups || !level)) {
    const auto contextSettings =
        TLSConfigurationManager::getTLSConfigurationForContext(securityContext);
    config.supportedGroups = groups.value_or(contextSettings->getTLSSupportedGroups());
    config.securityLevel = level.value_or(contextSettings->getSecurityLevel());
    return;
  }
  // Reached when both values are set or there is no security context; any unset value takes the
  // TLSContextSettings default.
  config.supportedGroups = groups.value_or(TLSContextSettings::kDefaultSupportedGroups);
  config.securityLevel = level.value_or(TLSContextSettings::kDefaultSecurityLevel);
}

// The built TLS context of `config`. A security context keeps the ones built for it, so the
// daemon, which passes its context with every accepted connection, pays a look-up per
// connection and a build per configuration. Without a security context there is nobody to
// keep a built context for the next stream (only tests and tools create streams so): each
// stream builds its own.
std::shared_ptr<const TLSContext> builtContext(const SecurityContextPtr& securityContext,
                                               const TLSContextConfig& config) {
  if (!securityContext) return TLSContext::create(config);
  // The cache is an attachment of the security context's settings and is queried with the whole
  // config, so two streams share a built context only when their configs match.
  return securityContext->getContextSettings().getAttachment<TLSContextCache>()->get(config);
}

// What a client presents and trusts: see createAsyncTLSClientStream.
std::shared_ptr<const TLSContext> clientContext(const SecurityContextPtr& securityContext,
                                                const TLSClientContextSettings& settings) {
  TLSContextConfig config;
  config.role = TLSContextConfig::Role::kClient;
  applyCommonSettings(securityContext, settings, config, false);
  const std::string& host = settings.getHostName();
  // A bound token is sought only when the settings presented no certificate and a host name is
  // known. If none is found, the client presents nothing.
  if (securityContext && !config.certificate && !host.empty()) {
    if (auto token = TLSConfigurationManager::getTokenForHost(securityContext, host)) {
      presentToken(token, config);
    }
  }
  config.trustedRoots = settings.getTrustedRootCertificates();
  // An empty root list in the settings means the security context's roots are used; with no
  // security context it stays empty.
  if (securityContext && config.trustedRoots.empty()) {
    config.trustedRoots = TrustEvaluatorFactory::getTrustedRootCAs(securityContext);
  }
  config.intermediates = settings.getIntermediateCertificates();
  config.chainOnly = settings.isChainOnlyVerification();
  return builtContext(securityContext, config);
}

}  // namespace

std::shared_ptr<ITLSStream> SecureIOFactory::createAsyncKeyBasedTLSServerStream(
    const std::shared_ptr<core::ISecurityContext>& serverContext,
    const std::shared_ptr<io::IIOContext>& ioContext,
    const std::shared_ptr<io::IAsyncTimeoutStream>& stream,
    const std::shared_ptr<TLSKeyBasedServerContextSettings>& settings,
    const TrustChainBuilderConfig&, int) {
  // The trust chain configuration and error mode are ignored.
  return createAsyncKeyBasedTLSServerStream(serverContext, ioContext, stream, settings);
}

std::shared_ptr<ITLSStream> SecureIOFactory::createAsyncKeyBasedTLSServerStream(
    const std::shared_ptr<core::ISecurityContext>& serverContext,
    const std::shared_ptr<io::IIOContext>& ioContext,
    const std::shared_ptr<io::IAsyncTimeoutStream>& stream,
    const std::shared_ptr<TLSKeyBasedServerContextSettings>& settings) {
  if (!settings) throw exception::IllegalArgumentException("TLS settings cannot be null");
  auto tcp = connectionOf(ioContext, stream);
  TLSContextConfig config;
  config.role = TLSContextConfig::Role::kKeyBasedServer;
  // Set before applyCommonSettings. The allowed client public keys are not part of the config;
  // they go to the stream itself.
  config.clientAuthentication = settings->getClientAuthenticationRequestType();
  applyCommonSettings(serverContext, *settings, config, true);
  return AsyncTLSStream::create(std::move(tcp), builtContext(serverContext, config),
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
    const std::shared_ptr<core::ISecurityContext>& serverContext,
    const std::shared_ptr<io::IIOContext>& ioContext,
    const std::shared_ptr<io::IAsyncTimeoutStream>& stream,
    const std::shared_ptr<TLSServerContextSettings>& settings) {
  if (!settings) throw exception::IllegalArgumentException("TLS settings cannot be null");
  auto tcp = connectionOf(ioContext, stream);
  TLSContextConfig config;
  config.role = TLSContextConfig::Role::kServer;
  applyCommonSettings(serverContext, *settings, config, true);
  // Unlike the key-based server, no list of allowed client keys is passed, and servers give the
  // stream an empty host name.
  return AsyncTLSStream::create(std::move(tcp), builtContext(serverContext, config), nullptr, "");
}

std::shared_ptr<ITLSStream> SecureIOFactory::createAsyncTLSClientStream(
    const std::shared_ptr<core::ISecurityContext>& serverContext,
    const std::shared_ptr<io::IIOContext>& ioContext,
    const std::shared_ptr<io::IAsyncTimeoutStream>& stream,
    const std::shared_ptr<TLSClientContextSettings>& settings) {
  if (!settings) throw exception::IllegalArgumentException("TLS settings cannot be null");
  auto tcp = connectionOf(ioContext, stream);
  // The host name reached clientContext only for the bound-token look-up; the stream receives it
  // separately here.
  return AsyncTLSStream::create(std::move(tcp), clientContext(serverContext, *settings), nullptr,
                                settings->getHostName());
}

std::shared_ptr<ITLSStream> SecureIOFactory::createAsyncTLSClientStreamOver(
    const std::shared_ptr<core::ISecurityContext>& serverContext,
    const std::shared_ptr<io::IAsyncStream>& stream,
    const std::shared_ptr<TLSClientContextSettings>& settings) {
  if (!settings) throw exception::IllegalArgumentException("TLS settings cannot be null");
  // There is no ioContext parameter: the stream's own context and strand are used, so only the
  // stream needs this check.
  if (!stream) throw exception::IllegalArgumentException("stream cannot be null");
  // Directly over TCP the stream that does its own socket I/O is the faster one.
  if (auto tcp = std::dynamic_pointer_cast<io::TcpStream>(stream)) {
    return AsyncTLSStream::create(std::move(tcp), clientContext(serverContext, *settings), nullptr,
                                  settings->getHostName());
  }
  // clientContext is an argument, so the TLS context is built or looked up before create checks
  // that the stream has a strand. A stream of the wrong kind raises only after that.
  return LayeredTLSStream::create(stream, clientContext(serverContext, *settings),
                                  settings->getHostName());
}

}  // namespace quarn::secureio
