#pragma once
// The portal-facing HTTPS endpoint: a socket server on the port after the client port whose
// connections each carry one signed trigger or system-information request. A trigger runs the
// ACL retriever's request on the portal I/O thread that answers it; the other portal threads go
// on serving meanwhile. The retriever is referred to weakly and never kept alive here.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "gateway/endpoint/KVRCallbacks.h"
#include "gateway/portal/KVRHTTPConfiguration.h"
#include "quarn/core/IToken.h"
#include "vyt/config/VYTServerConfig.h"

namespace quarn::io {
class IAsyncSocketServer;
}  // namespace quarn::io

namespace zrb::core {

class ACLRetriever;

// The caps on the portal endpoint's connections past their TLS handshake, in total and from one
// address (see LiveConnectionLimit): each lives until it is answered or its request's time limit
// ends it.
struct PortalConnectionCaps {
  std::size_t maximumTotal = ::vyt::config::VYTServerConfig::kDefaultMaximumPortalConnections;
  std::size_t maximumPerSource =
      ::vyt::config::VYTServerConfig::kDefaultMaximumPortalConnectionsPerSource;
};

class KVRServerListener {
 public:
  // Connections that have not finished their TLS handshake, overall and from one address; past
  // a cap the oldest of them is closed, so that a new request always gets a turn. The portal
  // opens one connection per request and a few at a time.
  static constexpr std::size_t kMaximumUnfinishedConnections = 256;
  static constexpr std::size_t kMaximumUnfinishedPerSource = 32;

  // Listening when the constructor returns; the server's failures to start propagate.
  KVRServerListener(const std::shared_ptr<quarn::core::IToken>& token,
                    const KVRHTTPConfiguration& configuration,
                    const std::weak_ptr<ACLRetriever>& retriever,
                    const SystemInformationProvider& systemInformationProvider, std::uint16_t port,
                    PortalConnectionCaps caps = {});
  ~KVRServerListener();
  KVRServerListener(const KVRServerListener&) = delete;
  KVRServerListener& operator=(const KVRServerListener&) = delete;

  void stop();
  // The bound port (the one chosen when 0 was asked for).
  std::uint16_t getPort() const;

 private:
  std::shared_ptr<quarn::io::IAsyncSocketServer> server;
};

}  // namespace zrb::core
