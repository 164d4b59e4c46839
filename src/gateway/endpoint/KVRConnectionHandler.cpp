/*
 * Accepts each portal connection by wrapping it in a TLS server stream, keeping that stream in the
 * pending list while its handshake runs, and continuing in onHandshakeCompleted once the handshake
 * reports. That continuation releases the connection's entry in the unfinished-connection limit.
 * It closes the stream on a handshake error or when the established caps refuse it, and otherwise
 * starts one bounded HTTP read whose parser delegate answers the request. The handshake callback
 * holds the handler and the stream only weakly, so a waiting handshake keeps neither alive. Every
 * connection served by this handler shares the replay guard built here.
 */
#include "gateway/endpoint/KVRConnectionHandler.h"

#include <exception>

#include "gateway/common/HandshakeCallbackHandler.h"
#include "gateway/endpoint/HTTPRequestAsyncReadHandler.h"
#include "gateway/endpoint/KVRRequestParserDelegate.h"
#include "quarn/core/IStorage.h"
#include "quarn/io/net/TimerFactory.h"
#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/logging/Logger.h"
#include "quarn/secureio/NetworkConfig.h"
#include "quarn/secureio/tls/SecureIOFactory.h"
#include "quarn/secureio/tls/TLSServerContextSettings.h"

namespace zrb::core {

using quarn::logging::Logger;

namespace {
// Passed as the name of every HTTPRequestAsyncReadHandler created below.
const char* const kRequestName = "KVR request";

// Where accepted portal requests are remembered across restarts: the server state storage.
std::shared_ptr<quarn::core::IObjectStorage> objectStorageOf(
    const std::shared_ptr<quarn::core::ISecurityContext>& context) {
  // A missing context, or a context without storage, yields null; the replay guard then keeps its
  // records in memory only and loads nothing at start.
  const auto storage = context ? context->getStorage() : nullptr;
  return storage ? storage->getObjectStorage() : nullptr;
}
}  // namespace

// trustChainConfig and replayGuard are built from this->ioContext and this->serverContext, the
// members already moved into, because the parameters with those names are empty after std::move.
// This depends on those members being declared before these two, as they are.
KVRConnectionHandler::KVRConnectionHandler(
    std::shared_ptr<quarn::core::ISecurityContext> serverContext,
    std::shared_ptr<quarn::io::IIOContext> ioContext, std::shared_ptr<quarn::core::IToken> token,
    std::shared_ptr<zrb::io::KVRHTTPFactory> factory, TriggerCallback triggerCallback,
    SystemInformationProvider systemInformationProvider,
    const std::shared_ptr<quarn::secureio::IResourceRetriever>& retriever)
    : serverContext(std::move(serverContext)),
      ioContext(std::move(ioContext)),
      token(std::move(token)),
      factory(std::move(factory)),
      triggerCallback(std::move(triggerCallback)),
      systemInformationProvider(std::move(systemInformationProvider)),
      trustChainConfig(quarn::secureio::TrustChainBuilderConfig::createDefaultConfig(
          this->ioContext, retriever, quarn::secureio::NetworkConfig::createDefaultNetworkConfig(),
          0, 0)),
      replayGuard(std::make_shared<PortalReplayGuard>(objectStorageOf(this->serverContext))) {}

KVRConnectionHandler::~KVRConnectionHandler() = default;

// Entry point for each accepted connection. A null stream is logged and dropped, and any
// std::exception from setting up TLS, including a bad_weak_ptr from shared_from_this, is logged
// here instead of reaching the caller.
void KVRConnectionHandler::handleClientConnection(
    std::shared_ptr<quarn::io::IAsyncTimeoutStream> stream) {
  if (!stream) {
    Logger::logFormattedMessage(
        Logger::kWarning, "connection is null on KVRConnectionHandler::handleClientConnection");
    return;
  }
  try {
    doHandle(stream);
  } catch (const std::exception& e) {
    Logger::logFormattedMessage(
        Logger::kError, "exception in KVRConnectionHandler::handleClientConnection: %s", e.what());
  }
}

void KVRConnectionHandler::doHandle(const std::shared_ptr<quarn::io::IAsyncTimeoutStream>& stream) {
  auto settings = quarn::secureio::TLSServerContextSettings::createSettings();
  settings->setAuthenticationToken(token);
  const auto tlsStream = quarn::secureio::SecureIOFactory::createAsyncTLSServerStream(
      serverContext, ioContext, stream, settings, *trustChainConfig,
      quarn::secureio::SecureIOFactory::kReportToHandlers);
  {
    // Closed streams are pruned before the new one is added, so the list holds only streams still
    // open. A closed stream is therefore released when a later connection arrives, not at the
    // moment it closes.
    const std::lock_guard<std::mutex> lock(pendingMutex);
    std::erase_if(pendingStreams, [](const auto& pending) { return !pending->isOpen(); });
  }
  {
    // This strong reference is what keeps the TLS stream alive through its handshake and read,
    // because the callback, delegate and read handler refer to it only weakly.
    const std::lock_guard<std::mutex> lock(pendingMutex);
    pendingStreams.push_back(tlsStream);
  }
  const std::weak_ptr<KVRConnectionHandler> weakHandler = shared_from_this();
  const std::weak_ptr<quarn::secureio::ITLSStream> weakStream = tlsStream;
  auto callback = [weakHandler, weakStream](const quarn::io::ErrorCode& error) {
    const auto handler = weakHandler.lock();
    const auto locked = weakStream.lock();
    // If the handler is gone, or the stream was already pruned and released, the handshake result
    // is dropped without touching either.
    if (!handler || !locked) return;
    handler->onHandshakeCompleted(error, locked);
  };
  tlsStream->handshake(
      std::make_shared<HandshakeCallbackHandler<decltype(callback)>>(std::move(callback)));
}

// With no established caps every stream is admitted. The probe given to the limit answers whether
// this stream still exists and is open; it holds the stream weakly, so the limit keeps no stream
// alive through it.
bool KVRConnectionHandler::admitEstablished(
    const std::shared_ptr<quarn::secureio::ITLSStream>& stream, const std::string& source) {
  if (!establishedLimit) return true;
  const std::weak_ptr<quarn::secureio::ITLSStream> weakStream = stream;
  const auto admission = establishedLimit->admit(source, [weakStream] {
    const auto locked = weakStream.lock();
    return locked && locked->isOpen();
  });
  if (admission.admitted) return true;
  // Logs only when the limit hands back a nonzero count of refusals to report; that count may
  // cover earlier refusals that were not logged on their own.
  if (admission.refusalsToReport > 0) {
    Logger::logFormattedMessage(
        Logger::kWarning,
        "Portal connection from %s refused: portal connection limit reached (%zu %s), %llu "
        "refused since the last report",
        source.empty() ? "an unknown address" : source.c_str(), admission.maximum,
        admission.refusedBy == LiveConnectionLimit::Cap::kPerKey ? "per source" : "in total",
        static_cast<unsigned long long>(admission.refusalsToReport));
  }
  // Only decides; the caller closes the refused stream.
  return false;
}

void KVRConnectionHandler::onHandshakeCompleted(
    const quarn::io::ErrorCode& error, const std::shared_ptr<quarn::secureio::ITLSStream>& stream) {
  std::string source;
  // The source is read before finished() so that it is still known; it keys the per-source cap
  // below, and it stays empty when no unfinished limit is set. The unfinished entry is released
  // whether or not the handshake succeeded.
  if (unfinishedLimit) {
    const auto lower = stream->getLowerStream();
    source = unfinishedLimit->sourceOf(lower.get());
    unfinishedLimit->finished(lower.get());
  }
  // A failed handshake only closes the stream; the pending list drops it when a later connection
  // prunes.
  if (error) {
    Logger::logFormattedMessage(Logger::kError, "Error in handshake: %s", error.message().c_str());
    stream->close();
    return;
  }
  try {
    if (!admitEstablished(stream, source)) {
      stream->close();
      return;
    }
    // The delegate and read handler get only a weak reference, so the pending list stays the
    // stream's sole owner.
    const std::weak_ptr<quarn::io::IAsyncStream> weakStream = stream;
    auto delegate = std::make_shared<KVRRequestParserDelegate>(
        weakStream, factory, triggerCallback, systemInformationProvider, replayGuard);
    auto parser = quarn::io::proto::HTTPFactory::requestParser(delegate);
    auto reader = std::make_shared<HTTPRequestAsyncReadHandler>(
        std::move(parser), std::move(delegate), weakStream, kRequestName, kMaximumRequestBytes);
    // The socket's read limit bounds each wait alone; the request as a whole gets the same,
    // counted from now, whatever arrives: TLS records that never complete one give no plaintext.
    if (const auto lower = stream->getLowerStream()) {
      // The whole request gets the socket's read timeout as its deadline. For example, with a
      // 30000 ms read timeout, a client sending one byte every 20 s passes each socket wait but is
      // still stopped 30 s after the handshake. With no lower stream, no overall deadline is set.
      reader->limitRequestTime(quarn::io::TimerFactory::createDeadlineTimer(ioContext),
                               lower->getReadTimeoutInMillis());
    }
    // The first read asks for at most kFirstReadBytes; the read handler caps the request as a
    // whole at kMaximumRequestBytes.
    stream->read(kFirstReadBytes, std::move(reader));
  } catch (const std::exception& e) {
    // A failure while setting up the read closes the stream, so it does not stay open with no
    // reader.
    Logger::logFormattedMessage(Logger::kError, "Exception starting KVR request parsing: %s",
                                e.what());
    stream->close();
  }
}

}  // namespace zrb::core
