/*
 * Wires the portal endpoint together in the constructor. It builds a trigger callback that refers
 * weakly to the ACL retriever, a connection handler carrying the contexts and both connection
 * limits, and an asynchronous socket server that is started before the constructor returns. The
 * same unfinished-connection limit object goes to the handler, which releases entries as
 * handshakes finish, and to the server, which admits connections against it. The destructor stops
 * the server as stop() does.
 */
#include "gateway/endpoint/KVRServerListener.h"

#include "gateway/endpoint/KVRConnectionHandler.h"
#include "gateway/retriever/ACLRetriever.h"
#include "quarn/io/net/IAsyncSocketServer.h"
#include "quarn/io/net/SocketFactory.h"
#include "quarn/io/net/SocketOptions.h"
#include "quarn/io/net/UnfinishedConnectionLimit.h"
#include "quarn/secureio/http/ResourceRetriever.h"

namespace zrb::core {

KVRServerListener::KVRServerListener(const std::shared_ptr<quarn::core::IToken>& token,
                                     const KVRHTTPConfiguration& configuration,
                                     const std::weak_ptr<ACLRetriever>& retriever,
                                     const SystemInformationProvider& systemInformationProvider,
                                     std::uint16_t port, PortalConnectionCaps caps) {
  // The trigger's own document is not looked at: every trigger fetches the whole ACL.
  TriggerCallback trigger = [retriever](const std::shared_ptr<zrb::io::TriggerJSONRequest>&) {
    const auto locked = retriever.lock();
    // Once the retriever is gone, the trigger returns a failed result instead of throwing; the
    // delegate turns it into a failure document with status 200.
    if (!locked) return RequestResult(false, "KVR server already shutting down");
    return locked->requestACLUpdate();
  };
  // Chains are built without downloads: the retriever is carried, never asked to fetch.
  const auto resourceRetriever =
      quarn::secureio::ResourceRetriever::createDefaultResourceRetrieverWithoutTrustCheck(
          configuration.getClientContext());
  auto handler = std::make_shared<KVRConnectionHandler>(
      configuration.getServerContext(), configuration.getIOContext(), token,
      configuration.getFactory(), std::move(trigger), systemInformationProvider, resourceRetriever);
  // Shared by the handler and the server. It is set on the handler before the server starts, so no
  // handshake can finish before the handler knows the limit.
  const auto unfinished = std::make_shared<quarn::io::UnfinishedConnectionLimit>(
      kMaximumUnfinishedConnections, kMaximumUnfinishedPerSource);
  handler->setUnfinishedConnectionLimit(unfinished);
  // Maps the portal caps onto the generic limit, with the source address as its key.
  LiveConnectionLimit::Limits established;
  established.maximumTotal = caps.maximumTotal;
  established.maximumPerKey = caps.maximumPerSource;
  handler->setEstablishedConnectionLimit(std::make_shared<LiveConnectionLimit>(established));
  // The configuration's one timeout serves both reads and writes; the connection handler also
  // reuses the read timeout as the deadline for a whole request.
  const auto options = quarn::io::SocketOptions::withReadWriteTimeoutInMillis(
      configuration.getReadWriteTimeout(), configuration.getReadWriteTimeout());
  server = quarn::io::SocketFactory::createAsyncSocketServer(configuration.getIOContext(),
                                                             std::move(handler), {}, port, options);
  // Attached before start, so the very first accepted connection is already counted.
  server->limitUnfinishedConnections(unfinished);
  server->start();
}

KVRServerListener::~KVRServerListener() { stop(); }

void KVRServerListener::stop() {
  if (server) server->stop();
}

std::uint16_t KVRServerListener::getPort() const { return server->getPort(); }

}  // namespace zrb::core
