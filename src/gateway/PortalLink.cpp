#include "gateway/PortalLink.h"

#include "shared/exception/Exceptions.h"

namespace zrb::core {

// The ACL retriever and the portal-facing endpoint join here; until then the daemon serves the
// ACL it was started with (the cache or the ACL file).
PortalLink::PortalLink(const KVRHTTPConfiguration& /*configuration*/,
                       std::shared_ptr<acl::IACL> /*initialACL*/,
                       std::weak_ptr<vyt::ZRBClientConnectionHandlerVYT> /*handler*/) {}

PortalLink::~PortalLink() { stopACLUpdates(); }

void PortalLink::startACLUpdates(std::uint32_t /*intervalSeconds*/) {}

void PortalLink::stopACLUpdates() {}

void PortalLink::startEndpoint(std::uint16_t /*port*/) {
  if (endpointStarted_) throw exception::IllegalStateException("KVR server already started");
  endpointStarted_ = true;
}

void PortalLink::stopEndpoint() {}

}  // namespace zrb::core
