#pragma once
// The daemon's link to the portal as the main controller drives it: the periodic ACL updates
// (the ACL retriever) and the portal-facing HTTPS endpoint. The one place where the controller
// wires them, so that the rest of the daemon does not depend on how they are built.
//
// Ownership: held by the main controller. Threads: the main thread.

#include <cstdint>
#include <memory>

#include "gateway/KVRHTTPConfiguration.h"
#include "gateway/ZRBClientConnectionHandlerVYT.h"
#include "shared/acl/IACL.h"

namespace zrb::core {

class PortalLink {
 public:
  PortalLink(const KVRHTTPConfiguration& configuration, std::shared_ptr<acl::IACL> initialACL,
             std::weak_ptr<vyt::ZRBClientConnectionHandlerVYT> handler);
  ~PortalLink();
  PortalLink(const PortalLink&) = delete;
  PortalLink& operator=(const PortalLink&) = delete;

  void startACLUpdates(std::uint32_t intervalSeconds);
  // Tolerates a second call.
  void stopACLUpdates();

  // Raises zrb::exception::IllegalStateException "KVR server already started" on a second call.
  void startEndpoint(std::uint16_t port);
  // Does nothing when the endpoint was never started.
  void stopEndpoint();

 private:
  bool endpointStarted_ = false;
};

}  // namespace zrb::core
