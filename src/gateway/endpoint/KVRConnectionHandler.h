#pragma once
// Takes the portal endpoint's accepted connections: a TLS server handshake with the gateway token
// (the portal is identified by the signature on each request, not by TLS), then, when the caps on
// established connections leave room, one request read and answered within the request's time
// limit, counted from the end of the handshake. Only the pending list holds a portal TLS stream
// by a shared pointer; everything else refers to it weakly, so a closed stream is released once a
// later connection prunes it. Called on portal I/O threads, several connections at a time.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/common/LiveConnectionLimit.h"
#include "gateway/endpoint/KVRCallbacks.h"
#include "gateway/endpoint/PortalReplayGuard.h"
#include "gateway/portal/KVRHTTPFactory.h"
#include "quarn/core/ISecurityContext.h"
#include "quarn/core/IToken.h"
#include "quarn/io/net/IAsyncClientConnectionHandler.h"
#include "quarn/io/net/IIOContext.h"
#include "quarn/io/net/UnfinishedConnectionLimit.h"
#include "quarn/secureio/TrustChainBuilderConfig.h"
#include "quarn/secureio/tls/ITLSStream.h"

namespace zrb::core {

class KVRConnectionHandler : public quarn::io::IAsyncClientConnectionHandler,
                             public std::enable_shared_from_this<KVRConnectionHandler> {
 public:
  // The largest request, request line, headers and body together.
  static constexpr std::uint64_t kMaximumRequestBytes = 65536;
  static constexpr std::size_t kFirstReadBytes = 8192;

  KVRConnectionHandler(std::shared_ptr<quarn::core::ISecurityContext> serverContext,
                       std::shared_ptr<quarn::io::IIOContext> ioContext,
                       std::shared_ptr<quarn::core::IToken> token,
                       std::shared_ptr<zrb::io::KVRHTTPFactory> factory,
                       TriggerCallback triggerCallback,
                       SystemInformationProvider systemInformationProvider,
                       const std::shared_ptr<quarn::secureio::IResourceRetriever>& retriever);
  ~KVRConnectionHandler() override;

  void handleClientConnection(std::shared_ptr<quarn::io::IAsyncTimeoutStream> stream) override;
  // The limit that the server admits connections to: a finished handshake leaves it. Set
  // before the server starts.
  void setUnfinishedConnectionLimit(std::shared_ptr<quarn::io::UnfinishedConnectionLimit> limit) {
    unfinishedLimit = std::move(limit);
  }
  // The caps on connections past their handshake, per source address and in total: past them a
  // new connection is closed at once. Set before the server starts; none: no caps.
  void setEstablishedConnectionLimit(std::shared_ptr<LiveConnectionLimit> limit) {
    establishedLimit = std::move(limit);
  }

  void doHandle(const std::shared_ptr<quarn::io::IAsyncTimeoutStream>& stream);
  void onHandshakeCompleted(const quarn::io::ErrorCode& error,
                            const std::shared_ptr<quarn::secureio::ITLSStream>& stream);

 private:
  const std::shared_ptr<quarn::core::ISecurityContext> serverContext;
  const std::shared_ptr<quarn::io::IIOContext> ioContext;
  const std::shared_ptr<quarn::core::IToken> token;
  const std::shared_ptr<zrb::io::KVRHTTPFactory> factory;
  const TriggerCallback triggerCallback;
  const SystemInformationProvider systemInformationProvider;
  const std::shared_ptr<quarn::secureio::TrustChainBuilderConfig> trustChainConfig;
  const std::shared_ptr<PortalReplayGuard> replayGuard;
  // Admits the stream past its handshake; false when a cap refused it (reported, not closed).
  bool admitEstablished(const std::shared_ptr<quarn::secureio::ITLSStream>& stream,
                        const std::string& source);

  std::shared_ptr<quarn::io::UnfinishedConnectionLimit> unfinishedLimit;
  std::shared_ptr<LiveConnectionLimit> establishedLimit;
  std::mutex pendingMutex;
  std::vector<std::shared_ptr<quarn::secureio::ITLSStream>> pendingStreams;
};

}  // namespace zrb::core
