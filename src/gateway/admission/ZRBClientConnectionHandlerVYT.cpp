/*
 * Accepts client connections for the gateway. Each stream gets a key-based TLS handshake against
 * the allowed keys of the current ACL. If the live-connection caps then admit the user, it gets a
 * multiplexed exchange driven by an AsyncSocketClientConnectionHandler that holds the user's ACL
 * entry. The ACL and its derived key set live in one immutable ACLState that is swapped under
 * aclMutex_, so each reader sees a matching pair. setACL installs a new state with the next
 * generation number, applies it to every registered exchange under applyMutex_ and waits on a
 * latch; startMultiplex reapplies the latest state itself when the generation moved while it was
 * starting.
 */
#include "gateway/admission/ZRBClientConnectionHandlerVYT.h"

#include <exception>
#include <optional>

#include "gateway/admission/ApplicationLatch.h"
#include "gateway/admission/AsyncSocketClientConnectionHandler.h"
#include "gateway/admission/ClientConnectionBudget.h"
#include "gateway/admission/ExtensionClosePredicate.h"
#include "gateway/common/HandshakeCallbackHandler.h"
#include "quarn/io/yamux/StreamFactory.h"
#include "quarn/logging/Logger.h"
#include "quarn/secureio/NetworkConfig.h"
#include "quarn/secureio/tls/SecureIOFactory.h"
#include "quarn/secureio/tls/TLSKeyBasedServerContextSettings.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/io/QuarnUtil.h"
#include "vyt/config/VYTServerConfig.h"

namespace zrb::core::vyt {

using quarn::logging::Logger;

namespace {

// Log category for the per-user connect, error and close lines.
constexpr const char* kAccessCategory = "access-logging";
constexpr const char* kExchangeName = "zrb";

}  // namespace

ZRBClientConnectionHandlerVYT::ZRBClientConnectionHandlerVYT(
    std::shared_ptr<quarn::core::ISecurityContext> serverContext,
    const std::shared_ptr<quarn::io::IIOContext>& clientContext,
    std::shared_ptr<quarn::core::IToken> token, std::shared_ptr<acl::IACL> acl,
    std::shared_ptr<ProhibitedAddressManager> prohibited,
    const std::shared_ptr<quarn::secureio::IResourceRetriever>& resourceRetriever,
    TargetConnectionLimit::Limits targetLimits)
    : serverContext_(std::move(serverContext)),
      clientContext_(clientContext),
      token_(std::move(token)),
      prohibited_(std::move(prohibited)),
      trustChainConfig_(quarn::secureio::TrustChainBuilderConfig::createDefaultConfig(
          clientContext, resourceRetriever,
          quarn::secureio::NetworkConfig::createDefaultNetworkConfig(), 0, 0)),
      targetLimit_(std::make_shared<TargetConnectionLimit>(targetLimits)),
      clientLimit_(std::make_shared<LiveConnectionLimit>(clientConnectionLimits(
          0, std::nullopt,
          ::vyt::config::VYTServerConfig::kDefaultMaximumClientConnectionsPerUser))) {
  // The initial state keeps generation 0; with no ACL both acl and allowedKeys stay empty, and
  // doHandle closes every connection until setACL supplies one.
  auto state = std::make_shared<ACLState>();
  if (acl) {
    state->allowedKeys = quarn::secureio::AllowedPublicKeySet::create(acl->getAllowedPublicKeys());
    state->acl = std::move(acl);
  }
  state_ = std::move(state);
}

ZRBClientConnectionHandlerVYT::~ZRBClientConnectionHandlerVYT() = default;

void ZRBClientConnectionHandlerVYT::handleClientConnection(
    std::shared_ptr<quarn::io::IAsyncTimeoutStream> stream) {
  // Failures of one connection are logged here, so none escapes to the server that called in.
  try {
    doHandle(stream);
  } catch (const std::exception& e) {
    Logger::logFormattedMessage(Logger::kError, "======= caught exception: %s =======", e.what());
  }
}

void ZRBClientConnectionHandlerVYT::doHandle(
    const std::shared_ptr<quarn::io::IAsyncTimeoutStream>& stream) {
  if (!stream) {
    Logger::logMessage(Logger::kWarning, "connection null on handleClientConnection");
    return;
  }
  // A single state snapshot is read, so the ACL that is checked and the key set handed to the
  // handshake belong to the same ACL.
  const auto state = currentState();
  if (!state->acl) {
    Logger::logMessage(Logger::kWarning, "ACL is null when handling client connection");
    stream->close();
    return;
  }
  auto settings = quarn::secureio::TLSKeyBasedServerContextSettings::createSettings();
  // The client must present a certificate whose key is in this snapshot's set; a later setACL does
  // not change the set used by a handshake already under way.
  settings->setClientAuthenticationRequestType(quarn::secureio::ITLSStream::kRequire);
  settings->setAuthenticationToken(token_);
  settings->setAllowedClientPublicKeys(state->allowedKeys);

  // The handshake limit (default 60000 ms) holds until the handshake completes; the callback then
  // switches to the data limit (default 600000 ms).
  const std::uint32_t handshakeLimit = getConnectionReadWriteTimeout();
  stream->setReadTimeoutInMillis(handshakeLimit);
  stream->setWriteTimeoutInMillis(handshakeLimit);

  // The client context is held weakly; once it is gone no TLS stream can be built, so the raw
  // stream is closed.
  auto context = clientContext_.lock();
  if (!context) {
    stream->close();
    return;
  }
  auto tls = quarn::secureio::SecureIOFactory::createAsyncKeyBasedTLSServerStream(
      serverContext_, context, stream, settings, *trustChainConfig_,
      quarn::secureio::SecureIOFactory::kReportToHandlers);
  // While the handshake runs, the registry holds the TLS stream and the callback holds it only
  // weakly.
  registry_.addPendingStream(tls);
  auto self = shared_from_this();
  // Only weak pointers are captured, so a handshake in flight keeps neither the handler nor either
  // stream alive; if any of them is gone, the result is dropped.
  auto callback = [weakSelf = weak_from_this(),
                   weakTls = std::weak_ptr<quarn::secureio::ITLSStream>(tls),
                   weakTcp = std::weak_ptr<quarn::io::IAsyncTimeoutStream>(stream)](
                      const quarn::io::ErrorCode& error) {
    auto handler = weakSelf.lock();
    auto tls = weakTls.lock();
    auto tcp = weakTcp.lock();
    if (!handler || !tls || !tcp) return;
    // The connection leaves the unfinished-connection limit whether or not the handshake
    // succeeded.
    if (handler->unfinishedLimit_) handler->unfinishedLimit_->finished(tcp.get());
    const std::uint32_t dataLimit = handler->getReadWriteTimeout();
    tcp->setReadTimeoutInMillis(dataLimit);
    tcp->setWriteTimeoutInMillis(dataLimit);
    handler->onHandshakeCompleted(error, tls);
  };
  tls->handshake(std::make_shared<HandshakeCallbackHandler<decltype(callback)>>(callback));
}

void ZRBClientConnectionHandlerVYT::onHandshakeCompleted(
    const quarn::io::ErrorCode& error, const std::shared_ptr<quarn::secureio::ITLSStream>& stream) {
  // The pending entry is dropped first on every outcome.
  registry_.removePendingStream(stream);
  if (error) {
    const std::string message = error.message();
    Logger::logFormattedMessage(Logger::kError, "Error in handshake: %s", message.c_str());
    // After a failed handshake the certificate may be absent; the user is logged only when both
    // the optional and the pointer inside it hold a value.
    const auto certificate = stream->getPeerCertificate();
    if (certificate && *certificate) {
      const std::string user = io::QuarnUtil::shortKeyId((*certificate)->getPublicKey());
      Logger::logFormattedMessageForCategory(kAccessCategory, Logger::kError,
                                             "Connection error for user [%s]", user.c_str());
    }
    stream->close();
    return;
  }
  try {
    // The state is read after the handshake; startMultiplex later compares its generation with the
    // one current after registration.
    const auto state = currentState();
    const auto certificate = stream->getPeerCertificate();
    // value() throws std::bad_optional_access when there is no certificate; the catch below then
    // logs it and closes the stream.
    if (!admitLive(stream, certificate.value())) {
      stream->close();
      return;
    }
    startMultiplex(stream, certificate.value(), state);
  } catch (const std::exception& e) {
    Logger::logFormattedMessage(Logger::kError, "Exception starting multiplex: %s", e.what());
    // Nothing keeps the stream any more: it closes as it is released.
    stream->close();
  }
}

bool ZRBClientConnectionHandlerVYT::admitLive(
    const std::shared_ptr<quarn::secureio::ITLSStream>& stream,
    const std::shared_ptr<quarn::core::ICertificate>& certificate) {
  // No certificate: startMultiplex refuses it.
  if (!certificate) return true;
  const auto key = certificate->getPublicKey();
  // Counted by the whole key, named in the log by its short form.
  const std::weak_ptr<quarn::secureio::ITLSStream> weakStream = stream;
  // The callback reports whether this stream is still open, and holds it weakly so the limit never
  // keeps it alive.
  const auto admission = clientLimit_->admit(io::QuarnUtil::encodePublicKey(key), [weakStream] {
    const auto locked = weakStream.lock();
    return locked && locked->isOpen();
  });
  if (admission.admitted) return true;
  // Only a refusal with refusalsToReport above zero writes a line, and that line counts every
  // refusal since the previous report.
  if (admission.refusalsToReport > 0) {
    const std::string user = io::QuarnUtil::shortKeyId(key);
    Logger::logFormattedMessage(
        Logger::kWarning,
        "Connection of user [%s] refused: client connection limit reached (%zu %s), %llu refused "
        "since the last report",
        user.c_str(), admission.maximum,
        admission.refusedBy == LiveConnectionLimit::Cap::kPerKey ? "per user" : "in total",
        static_cast<unsigned long long>(admission.refusalsToReport));
  }
  return false;
}

void ZRBClientConnectionHandlerVYT::startMultiplex(
    const std::shared_ptr<quarn::secureio::ITLSStream>& stream,
    const std::shared_ptr<quarn::core::ICertificate>& certificate,
    const std::shared_ptr<const ACLState>& state) {
  // The checks repeat here because the state and certificate come from onHandshakeCompleted, not
  // from doHandle.
  if (!state || !state->acl) {
    Logger::logMessage(Logger::kWarning, "ACL is null when starting multiplex");
    stream->close();
    return;
  }
  if (!certificate) {
    Logger::logMessage(Logger::kError, "User certificate is not available after handshake");
    stream->close();
    return;
  }
  const auto key = certificate->getPublicKey();
  // An exception here, for example for a key the ACL does not list, reaches the catch in
  // onHandshakeCompleted, which closes the stream.
  auto userACL = state->acl->getUserACL(key);
  const std::string user = io::QuarnUtil::shortKeyId(key);
  auto context = clientContext_.lock();
  if (!context) {
    stream->close();
    return;
  }
  auto extensionHandler = std::make_shared<AsyncSocketClientConnectionHandler>(
      context, userACL, user, prohibited_, targetLimit_);
  auto exchange = quarn::io::StreamFactory::createMultiplexExchange(
      context, kExchangeName, quarn::io::StreamFactory::messageStream(stream), extensionHandler);
  // The exchange starts before it is registered; an ACL set in between is handled by the
  // generation check below.
  exchange->start();
  Logger::logFormattedMessageForCategory(kAccessCategory, Logger::kInfo, "User [%s] connected",
                                         user.c_str());
  const MultiplexEntry entry{certificate, extensionHandler, exchange};
  // Ended exchanges are purged before the add, so the statistics logged by add count only live
  // ones.
  registry_.cleanUp();
  registry_.add(entry);
  // An ACL set since `state` was read may have taken its snapshot of the registry before this
  // entry was in it: apply the current one here, so that the exchange neither keeps the older
  // entry nor survives the removal of its user. Without applyMutex_: this runs on the
  // connection's strand, which setACL may be waiting for while it holds that mutex (to close the
  // extensions of this very entry). The generation keeps an older entry from replacing a newer
  // one that setACL has set meanwhile.
  const auto latest = currentState();
  // Example: state was read at generation 4, and setACL installed 5 and took its snapshot before
  // add ran; latest is then 5, so 5's entry is applied here, with no ticket because no latch waits
  // for this exchange.
  if (latest->generation != state->generation) {
    applyToEntry(entry, *latest->acl, latest->generation, nullptr);
  }
}

void ZRBClientConnectionHandlerVYT::setConnectionReadWriteTimeout(std::uint32_t milliseconds) {
  // The timeouts are atomics because the setters may run while connection callbacks on other
  // threads read them.
  connectionReadWriteTimeoutMs_ = milliseconds;
}

void ZRBClientConnectionHandlerVYT::setReadWriteTimeout(std::uint32_t milliseconds) {
  readWriteTimeoutMs_ = milliseconds;
}

std::uint32_t ZRBClientConnectionHandlerVYT::getConnectionReadWriteTimeout() const {
  return connectionReadWriteTimeoutMs_;
}

std::uint32_t ZRBClientConnectionHandlerVYT::getReadWriteTimeout() const {
  return readWriteTimeoutMs_;
}

std::shared_ptr<acl::IACL> ZRBClientConnectionHandlerVYT::getACL() const {
  return currentState()->acl;
}

std::shared_ptr<const ZRBClientConnectionHandlerVYT::ACLState>
ZRBClientConnectionHandlerVYT::currentState() const {
  // The shared lock covers only copying the pointer; a published state is never modified
  // afterwards.
  std::shared_lock lock(aclMutex_);
  return state_;
}

// Counting purges ended exchanges first, so the number counts only live ones.
std::size_t ZRBClientConnectionHandlerVYT::getConnectionCount() { return registry_.cleanUp(); }

void ZRBClientConnectionHandlerVYT::setACL(std::shared_ptr<acl::IACL> acl) {
  if (!acl) throw exception::IllegalArgumentException("New ACL cannot be null");
  auto state = std::make_shared<ACLState>();
  // The new state is fully built before any lock is taken, so handshakes keep reading the old
  // state until the swap.
  state->allowedKeys = quarn::secureio::AllowedPublicKeySet::create(acl->getAllowedPublicKeys());
  state->acl = acl;
  // applyMutex_ is taken before the generation is assigned, so exchanges receive ACLs in
  // increasing generation order and one setACL finishes applying before the next starts.
  std::lock_guard apply(applyMutex_);
  std::uint64_t generation = 0;
  {
    std::unique_lock lock(aclMutex_);
    // Incrementing under the write lock keeps generations strictly increasing: 0 at construction,
    // 1 for the first setACL, and so on.
    generation = state_->generation + 1;
    state->generation = generation;
    state_ = std::move(state);
  }
  // Every exchange gets the ACL on its own strand at once, and the wait is for all of them
  // together: a busy connection holds up none of the others.
  const auto latch = std::make_shared<ApplicationLatch>();
  // The loop walks a copy of the registry; exchanges registered after the copy was taken apply the
  // new state themselves in startMultiplex.
  for (const MultiplexEntry& entry : registry_.snapshot()) {
    // Each exchange holds its own ticket, so the wait below covers every exchange in the snapshot.
    applyToEntry(entry, *acl, generation, latch->ticket());
  }
  latch->wait();
}

namespace {

// Never raises: a null key or a failing shortKeyId yields "unknown", so it can be called from
// catch handlers and noexcept code.
std::string userOf(const std::shared_ptr<quarn::core::IAsymmetricPublicKey>& key) noexcept {
  try {
    return key ? io::QuarnUtil::shortKeyId(key) : std::string("unknown");
  } catch (const std::exception&) {
    return "unknown";
  }
}

// Exceptions not derived from std::exception are reported as "unknown exception".
std::string textOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Closes `exchange` from a worker of `context`, which hands the close to the exchange's strand
// without waiting for it; `ticket` goes once the close is on its way. Nothing happens when the
// context is gone (and the exchange with it).
void closeWithoutWaiting(const std::weak_ptr<quarn::io::IIOContext>& context,
                         std::shared_ptr<quarn::io::IMultiplexExchange> exchange, std::string user,
                         std::shared_ptr<void> ticket) noexcept {
  try {
    // When the context is gone the ticket is dropped as the function returns.
    const auto locked = context.lock();
    if (!locked) return;
    // The ticket travels inside the posted task, so a latch waiting on it stays held until that
    // task has run or been destroyed.
    locked->post([exchange = std::move(exchange), user = std::move(user),
                  ticket = std::move(ticket)] {
      try {
        exchange->close();
      } catch (const std::exception& e) {
        Logger::logFormattedMessage(Logger::kError, "Closing multiplex for user [%s] failed: %s",
                                    user.c_str(), e.what());
      }
    });
  } catch (const std::exception& e) {
    Logger::logFormattedMessage(Logger::kError, "Closing multiplex for user [%s] failed: %s",
                                user.c_str(), e.what());
  }
}

}  // namespace

void ZRBClientConnectionHandlerVYT::applyToEntry(const MultiplexEntry& entry, const acl::IACL& acl,
                                                 std::uint64_t generation,
                                                 std::shared_ptr<void> ticket) noexcept {
  std::shared_ptr<quarn::core::IAsymmetricPublicKey> key;
  // Whatever fails here, the exchange ends up with the new entry or closed: one that kept the
  // rules of an older ACL would still reach what the new one withdraws.
  try {
    key = entry.certificate->getPublicKey();
    // An IllegalArgumentException here means the new ACL does not list the user; the handler below
    // logs it and the whole exchange is closed.
    const auto userACL = acl.getUserACL(key);
    // A newer ACL's entry is there already: that ACL closes what it withdraws.
    if (!entry.extensionHandler->setUserACL(userACL, generation)) return;
    // Each application gets its own withdrawal bound to this user's entry; both the predicate and
    // `done` keep it alive.
    const auto withdrawal = std::make_shared<ExtensionWithdrawal>(userACL, key);
    entry.exchange->closeExtensionsAsync(
        withdrawal->predicate(),
        [context = clientContext_, exchange = entry.exchange, key, ticket, withdrawal](
            std::size_t, const std::exception_ptr& failure) {
          // Targets are cut in `done` on every outcome, failure included, so extensions already
          // picked lose their sockets either way.
          withdrawal->cutTargets();
          if (!failure) return;
          const std::string user = userOf(key);
          Logger::logFormattedMessage(
              Logger::kError, "Applying the new ACL failed, closing multiplex for user [%s]: %s",
              user.c_str(), textOf(failure).c_str());
          // If closing the extensions failed, the whole exchange is closed, and the ticket moves
          // on with that close, so the latch keeps waiting for it.
          closeWithoutWaiting(context, exchange, user, ticket);
        });
    // On success the ticket stays captured in `done`, so setACL waits until closeExtensionsAsync
    // has finished with this exchange.
    return;
  } catch (const exception::IllegalArgumentException&) {
    Logger::logFormattedMessage(Logger::kWarning,
                                "ACL for the user is not found, closing multiplex for user [%s]",
                                userOf(key).c_str());
  } catch (const std::exception& e) {
    Logger::logFormattedMessage(Logger::kError,
                                "Applying the new ACL failed, closing multiplex for user [%s]: %s",
                                userOf(key).c_str(), e.what());
  } catch (...) {
    Logger::logFormattedMessage(Logger::kError,
                                "Applying the new ACL failed, closing multiplex for user [%s]",
                                userOf(key).c_str());
  }
  // Every failure path above ends here, closing the whole exchange with the ticket moved into that
  // close.
  closeWithoutWaiting(clientContext_, entry.exchange, userOf(key), std::move(ticket));
}

}  // namespace zrb::core::vyt
