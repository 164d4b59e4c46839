#pragma once
// The daemon's runtime: the three I/O contexts and what runs on them (the client connection
// handler behind the client endpoint, the prohibited-address check, the ACL retriever and the
// portal-facing endpoint) and the in-memory log that the portal may ask for. Built once by the
// start-up sequence; the main loop starts and stops the endpoints through it and reads its I/O
// state.
//
// Ownership: held by shared_ptr (it hands out weak references to itself); everything it creates
// lives as long as it does. Threads: construction, start, stop, waits and destruction on the
// main thread; createSystemInformation on a portal I/O thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gateway/admission/ZRBClientConnectionHandlerVYT.h"
#include "gateway/daemon/IOContextSet.h"
#include "gateway/endpoint/KVRServerListener.h"
#include "gateway/extension/ProhibitedAddressManager.h"
#include "gateway/extension/TargetConnectionLimit.h"
#include "gateway/portal/KVRHTTPConfiguration.h"
#include "gateway/portal/KVRHTTPFactory.h"
#include "gateway/retriever/ACLRetriever.h"
#include "quarn/base/SafeByteAllocator.h"
#include "quarn/core/ISecurityContext.h"
#include "quarn/core/IToken.h"
#include "quarn/io/net/IAsyncSocketServer.h"
#include "quarn/logging/CircularBufferLogSink.h"
#include "quarn/secureio/http/IHTTPClientContext.h"
#include "shared/io/SystemInformationJSONRequest.h"
#include "shared/io/ZRBSystemInformation.h"
#include "vyt/config/VYTServerConfig.h"

namespace zrb::core::vyt {

class ZRBMainControllerVYT : public std::enable_shared_from_this<ZRBMainControllerVYT> {
 public:
  static constexpr const char* kLogSinkName = "zrb-logs";

  // What the tests may change; production passes the defaults.
  struct Options {
    // Loopback addresses that clients may reach (see ProhibitedAddressManager::Options).
    std::vector<std::string> reachableLoopbackAddresses;
    // The caps of target connections (the daemon's follow its open-file limit).
    TargetConnectionLimit::Limits targetConnectionLimits;
    // The open-file limit that the client connections' total must fit in (empty or 0: not
    // known).
    std::optional<std::uint64_t> openFileLimit;
  };

  // Raises zrb::exception::IllegalArgumentException when a pointer is null.
  ZRBMainControllerVYT(std::shared_ptr<quarn::core::ISecurityContext> serverContext,
                       std::shared_ptr<quarn::core::IToken> token,
                       std::shared_ptr<io::KVRHTTPFactory> factory,
                       const ::vyt::config::VYTServerConfig& config,
                       std::vector<std::string> prohibitedAddresses, Options options = {});
  ~ZRBMainControllerVYT();
  ZRBMainControllerVYT(const ZRBMainControllerVYT&) = delete;
  ZRBMainControllerVYT& operator=(const ZRBMainControllerVYT&) = delete;

  // Each raises zrb::exception::IllegalStateException on a second call, and whatever the
  // platform raises when the endpoint cannot listen.
  void startClientServer(std::uint16_t port);
  void startKvrServer(std::uint16_t port);
  // Do nothing for an endpoint never started.
  void stopClientServer();
  void stopKvrServer();

  const std::shared_ptr<ACLRetriever>& getACLRetriever() const { return aclRetriever_; }

  // Returns once no client exchange is alive, checking twice a second.
  void waitForConnections();
  std::size_t getConnectionCount();

  // The bound ports (useful after starting with port 0); 0 before the start.
  std::uint16_t getClientPort() const;
  std::uint16_t getKvrPort() const;

  std::string getIOStateText() const;
  // The I/O state text, a newline and the platform's I/O thread log.
  quarn::base::SecureBytes getIOLog() const;

  // Exactly the items the request names.
  std::shared_ptr<io::ZRBSystemInformation> createSystemInformation(
      const io::SystemInformationJSONRequest& request);

  KVRHTTPConfiguration makeKvrHttpConfiguration() const;

  const std::shared_ptr<ZRBClientConnectionHandlerVYT>& getClientConnectionHandler() const {
    return clientHandler_;
  }

 private:
  void wireComponents(const ::vyt::config::VYTServerConfig& config, const Options& options);

  const std::shared_ptr<quarn::core::ISecurityContext> serverContext_;
  IOContextSet ioContexts_;
  const std::shared_ptr<quarn::core::IToken> token_;
  const std::shared_ptr<quarn::secureio::IHTTPClientContext> httpClientContext_;
  const std::shared_ptr<io::KVRHTTPFactory> factory_;
  std::shared_ptr<ZRBClientConnectionHandlerVYT> clientHandler_;
  std::shared_ptr<quarn::io::IAsyncSocketServer> clientServer_;
  std::optional<KVRServerListener> kvrServer_;
  PortalConnectionCaps portalCaps_;
  io::ZRBSystemInformation staticSystemInformation_;
  std::shared_ptr<ACLRetriever> aclRetriever_;
  std::shared_ptr<quarn::logging::CircularBufferLogSink> logSink_;
  std::shared_ptr<ProhibitedAddressManager> prohibited_;
  std::uint32_t kvrReadWriteTimeoutMs_ = 0;
};

}  // namespace zrb::core::vyt
