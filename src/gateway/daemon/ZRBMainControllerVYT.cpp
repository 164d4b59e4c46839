/*
 * Builds the daemon's runtime in a fixed order: null checks on the inputs, the three I/O contexts,
 * the prohibited-address manager, then the client connection handler and the ACL retriever, which
 * share one initially cached ACL, and finally the in-memory log sink and the I/O thread
 * statistics. The client and portal endpoints are created only by the start calls, each at most
 * once. Both use limits and timeouts fixed during construction. The portal endpoint calls back
 * into the controller through a weak reference when asked for system information. That information
 * is put together from the log sink, the handler's connection count, the I/O state and the token's
 * certificate.
 */
#include "gateway/daemon/ZRBMainControllerVYT.h"

#include <time.h>

#include <cerrno>
#include <utility>

#include "gateway/admission/ClientConnectionBudget.h"
#include "quarn/io/Base64Util.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/io/net/SocketFactory.h"
#include "quarn/io/net/SocketOptions.h"
#include "quarn/io/net/UnfinishedConnectionLimit.h"
#include "quarn/logging/LogRegistry.h"
#include "quarn/logging/Logger.h"
#include "quarn/secureio/http/HTTPClientTaskManager.h"
#include "quarn/secureio/http/ResourceRetriever.h"
#include "shared/acl/ACLCache.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/exception/IllegalStateException.h"
#include "shared/io/SystemInformationItem.h"
#include "shared/io/Version.h"

namespace zrb::core::vyt {

using quarn::logging::Logger;

namespace {

// The variant argument passed to every Base64Util::encode call in this file.
constexpr int kBase64Standard = 0;

// Returns the same reference it checks, so it can sit inside a member initializer; a null pointer
// throws before the member is built.
template <typename T>
const std::shared_ptr<T>& requireNonNull(const std::shared_ptr<T>& pointer, const char* text) {
  if (!pointer) throw exception::IllegalArgumentException(text);
  return pointer;
}

// Half a second, resumed after a signal with the time left, so that a signal neither shortens
// nor lengthens it.
void sleepHalfSecond() {
  // nanosleep writes the unslept time back into remaining, so each retry after EINTR sleeps only
  // what is left. Any other failure ends the loop at once.
  timespec remaining{0, 500000000};
  while (::nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {
  }
}

// Encodes the string's raw bytes; no terminator is included, since the length comes from size().
std::string base64(const std::string& text) {
  return quarn::io::Base64Util::encode(reinterpret_cast<const unsigned char*>(text.data()),
                                       text.size(), kBase64Standard);
}

}  // namespace

// The initializers run in member declaration order, so every null check fails before any component
// is created. ioContexts_ is first default-built and then replaced in the body.
ZRBMainControllerVYT::ZRBMainControllerVYT(
    std::shared_ptr<quarn::core::ISecurityContext> serverContext,
    std::shared_ptr<quarn::core::IToken> token, std::shared_ptr<io::KVRHTTPFactory> factory,
    const ::vyt::config::VYTServerConfig& config, std::vector<std::string> prohibitedAddresses,
    Options options)
    : serverContext_(requireNonNull(
          serverContext, "Cannot create ZRBMainControllerVYT as server context is null")),
      token_(requireNonNull(token, "Cannot create ZRBMainControllerVYT as server token is null")),
      httpClientContext_(
          requireNonNull(quarn::secureio::HTTPClientTaskManager::createHTTPClientContext(),
                         "Cannot create ZRBMainControllerVYT as HTTP context is null")),
      factory_(
          requireNonNull(factory, "Cannot create ZRBMainControllerVYT as KVR factory is null")) {
  // Must come before the prohibited-address manager and wireComponents, which both take
  // ioContexts_.client.
  ioContexts_ = IOContextSet::create(config.getIOWorkerThreads());

  ProhibitedAddressManager::Options prohibitedOptions;
  // Moving the list out of options is harmless: wireComponents reads only the target connection
  // limits and the open-file limit from it.
  prohibitedOptions.reachableLoopbackAddresses = std::move(options.reachableLoopbackAddresses);
  prohibited_ = std::make_shared<ProhibitedAddressManager>(
      ioContexts_.client, std::move(prohibitedAddresses), std::move(prohibitedOptions));

  // Set before wireComponents, because makeKvrHttpConfiguration, called there for the ACL
  // retriever, copies this value.
  kvrReadWriteTimeoutMs_ =
      static_cast<std::uint32_t>(config.getKVRClientConfig().getReadWriteTimeout());

  Logger::logFormattedMessage(Logger::kInfo, "server pubkey below:\n%s",
                              token_->getCertificate()->getPublicKey()->toPEM().c_str());

  // Runs after prohibited_ and the portal timeout are set, since the handler and the retriever are
  // given both.
  wireComponents(config, options);

  // The sink is registered under kLogSinkName, which the destructor uses to unregister it.
  // createSystemInformation base64-encodes its buffer when the log is requested.
  logSink_ = std::make_shared<quarn::logging::CircularBufferLogSink>(
      kLogSinkName, config.getKVRClientConfig().getLogCapacity());
  quarn::logging::LogRegistry::registerLogSink(logSink_);

  // getIOLog appends the thread log gathered from here on.
  quarn::io::IOContextFactory::enableIOThreadStatistics(config.getIOLogCapacity());

  // Kept only to be copied into system information replies; nothing else reads these two values.
  staticSystemInformation_.setAclExpirationTimeoutSeconds(
      config.getKVRClientConfig().getACLExpirationInterval());
  staticSystemInformation_.setAclUpdatePeriodSeconds(
      config.getKVRClientConfig().getUpdateInterval());
}

void ZRBMainControllerVYT::wireComponents(const ::vyt::config::VYTServerConfig& config,
                                          const Options& options) {
  // The same initial ACL goes to both the handler and the retriever, so clients and retrieval
  // start from one state.
  const std::shared_ptr<acl::ACL> initialACL = acl::tryLoadCachedACL(serverContext_);

  // Chains are built without downloads: the retriever is carried, never asked to fetch.
  const auto retriever =
      quarn::secureio::ResourceRetriever::createDefaultResourceRetrieverWithoutTrustCheck(
          httpClientContext_);
  clientHandler_ = std::make_shared<ZRBClientConnectionHandlerVYT>(
      serverContext_, ioContexts_.client, token_, initialACL, prohibited_, retriever,
      options.targetConnectionLimits);
  // An unknown open-file limit is passed as 0.
  const LiveConnectionLimit::Limits clientLimits = clientConnectionLimits(
      options.openFileLimit.value_or(0), config.getMaximumClientConnectionsOptional(),
      config.getMaximumClientConnectionsPerUser());
  clientHandler_->setClientConnectionLimits(clientLimits);
  Logger::logFormattedMessage(Logger::kInfo, "Client connection limit: %zu per user, %zu in total",
                              clientLimits.maximumPerKey, clientLimits.maximumTotal);
  // Stored for startKvrServer, which hands the caps to the portal listener.
  portalCaps_.maximumTotal = static_cast<std::size_t>(config.getMaximumPortalConnections());
  portalCaps_.maximumPerSource =
      static_cast<std::size_t>(config.getMaximumPortalConnectionsPerSource());
  Logger::logFormattedMessage(Logger::kInfo,
                              "Portal connection limit: %zu per source, %zu in total",
                              portalCaps_.maximumPerSource, portalCaps_.maximumTotal);
  // The connection timeout also sets the client sockets' read and write timeouts in
  // startClientServer.
  clientHandler_->setConnectionReadWriteTimeout(
      static_cast<std::uint32_t>(config.getConnectionReadWriteTimeout()));
  clientHandler_->setReadWriteTimeout(static_cast<std::uint32_t>(config.getReadWriteTimeout()));

  // No expiration interval: the retriever never arms its expiration timer, and users keep the
  // last ACL while the portal is out of reach.
  aclRetriever_ = std::make_shared<ACLRetriever>(
      makeKvrHttpConfiguration(), initialACL, config.getProxy(), config.getProxyUsername(),
      config.getProxyPassword(), std::nullopt,
      std::weak_ptr<ZRBClientConnectionHandlerVYT>(clientHandler_));
}

// Stops the retriever before the sink goes away; the sink is unregistered by name.
ZRBMainControllerVYT::~ZRBMainControllerVYT() {
  if (aclRetriever_) aclRetriever_->stop();
  quarn::logging::LogRegistry::unregisterLogSink(kLogSinkName);
}

// Only a successfully started server is stored, so this guard refuses a second start but allows a
// retry after a failed one.
void ZRBMainControllerVYT::startClientServer(std::uint16_t port) {
  if (clientServer_) throw exception::IllegalStateException("clients server already started");
  quarn::io::SocketOptions options;
  options.setEnableTcpNoDelay(quarn::io::SocketOptions::kEnabled)
      .setEnableKeepAlive(quarn::io::SocketOptions::kEnabled)
      .setReadTimeoutInMillis(clientHandler_->getConnectionReadWriteTimeout())
      .setWriteTimeoutInMillis(clientHandler_->getConnectionReadWriteTimeout());
  // The handler and the server receive the same limit object, so both count against one set of
  // caps.
  const auto unfinished = std::make_shared<quarn::io::UnfinishedConnectionLimit>(
      ZRBClientConnectionHandlerVYT::kMaximumUnfinishedConnections,
      ZRBClientConnectionHandlerVYT::kMaximumUnfinishedPerSource);
  clientHandler_->setUnfinishedConnectionLimit(unfinished);
  auto server = quarn::io::SocketFactory::createAsyncSocketServer(
      ioContexts_.client, clientHandler_, {}, port, options, ioContexts_.connection);
  server->limitUnfinishedConnections(unfinished);
  // A server that does not start is not kept.
  server->start();
  clientServer_ = std::move(server);
}

// weak_from_this is empty unless the controller is owned by a shared_ptr. In that case every
// request gets the warning and an empty reply.
void ZRBMainControllerVYT::startKvrServer(std::uint16_t port) {
  if (kvrServer_) throw exception::IllegalStateException("KVR server already started");
  SystemInformationProvider provider =
      [weakController =
           weak_from_this()](const std::shared_ptr<io::SystemInformationJSONRequest>& request) {
        if (const auto controller = weakController.lock()) {
          return controller->createSystemInformation(*request);
        }
        Logger::logMessage(Logger::kWarning,
                           "Main controller is null when the system information is requested");
        return std::make_shared<io::ZRBSystemInformation>();
      };
  // If the listener's constructor throws, kvrServer_ stays empty and a later call may try again.
  kvrServer_.emplace(token_, makeKvrHttpConfiguration(), std::weak_ptr(aclRetriever_), provider,
                     port, portalCaps_);
}

void ZRBMainControllerVYT::stopClientServer() {
  if (clientServer_) clientServer_->stop();
}

void ZRBMainControllerVYT::stopKvrServer() {
  if (kvrServer_) kvrServer_->stop();
}

// Has no timeout: it blocks for as long as any client connection remains.
void ZRBMainControllerVYT::waitForConnections() {
  while (getConnectionCount() != 0) sleepHalfSecond();
}

std::size_t ZRBMainControllerVYT::getConnectionCount() {
  return clientHandler_->getConnectionCount();
}

std::uint16_t ZRBMainControllerVYT::getClientPort() const {
  // Both port getters return 0 until the matching start call has succeeded.
  return clientServer_ ? clientServer_->getPort() : 0;
}

std::uint16_t ZRBMainControllerVYT::getKvrPort() const {
  return kvrServer_ ? kvrServer_->getPort() : 0;
}

std::string ZRBMainControllerVYT::getIOStateText() const {
  std::string text;
  text.reserve(3000);
  text += "Client IO context:\n";
  text += ioContexts_.client->getStateText();
  text += "\nKVR IO context:\n";
  text += ioContexts_.portal->getStateText();
  text += "\nConnection IO context:\n";
  text += ioContexts_.connection->getStateText();
  return text;
}

quarn::base::SecureBytes ZRBMainControllerVYT::getIOLog() const {
  // The text is copied byte for byte into SecureBytes.
  const std::string text = getIOStateText() + "\n" + quarn::io::IOContextFactory::getIOThreadLog();
  return quarn::base::SecureBytes(text.begin(), text.end());
}

// The flags are copied from the request, and only flagged items are filled. For example, a request
// naming just kCurrentUserCount gets a reply holding only the current connection count.
std::shared_ptr<io::ZRBSystemInformation> ZRBMainControllerVYT::createSystemInformation(
    const io::SystemInformationJSONRequest& request) {
  using io::SystemInformationItem;
  auto information = std::make_shared<io::ZRBSystemInformation>();
  information->setFlags(request.getRequestedInformation());

  if (information->hasFlag(SystemInformationItem::kLog)) {
    information->setLog(base64(logSink_->getBuffer()));
  }
  if (information->hasFlag(SystemInformationItem::kCurrentUserCount)) {
    information->setCurrentUserCount(getConnectionCount());
  }
  if (information->hasFlag(SystemInformationItem::kZrbVersion)) {
    information->setVersion(io::getVersionString());
  }
  if (information->hasFlag(SystemInformationItem::kIoLog)) {
    const quarn::base::SecureBytes log = getIOLog();
    information->setIoLog(quarn::io::Base64Util::encode(log.data(), log.size(), kBase64Standard));
  }
  if (information->hasFlag(SystemInformationItem::kAclExpirationTimeoutSeconds)) {
    information->setAclExpirationTimeoutSeconds(
        staticSystemInformation_.getAclExpirationTimeoutSeconds());
  }
  if (information->hasFlag(SystemInformationItem::kAclUpdatePeriodSeconds)) {
    information->setAclUpdatePeriodSeconds(staticSystemInformation_.getAclUpdatePeriodSeconds());
  }
  // The gateway token's certificate both signs the portal's documents and serves its endpoint.
  const quarn::base::TimeStamp expiry = token_->getCertificate()->getNotAfter();
  if (information->hasFlag(SystemInformationItem::kSigningCertExpiration)) {
    information->setSigningCertExpiration(expiry);
  }
  if (information->hasFlag(SystemInformationItem::kKvrApiListenerCertExpiration)) {
    information->setKvrApiListenerCertExpiration(expiry);
  }
  return information;
}

// Builds a new configuration on each call from the same members; the ACL retriever and the portal
// listener each receive their own copy.
KVRHTTPConfiguration ZRBMainControllerVYT::makeKvrHttpConfiguration() const {
  return KVRHTTPConfiguration(serverContext_, ioContexts_.portal, httpClientContext_, factory_,
                              kvrReadWriteTimeoutMs_);
}

}  // namespace zrb::core::vyt
