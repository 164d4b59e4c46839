/*
 * Checks at construction that each of the four shared members of the portal link's configuration
 * is set, so a configuration that was built carries all of them. The time limit is taken as given.
 */
#include "gateway/portal/KVRHTTPConfiguration.h"

#include "shared/exception/IllegalArgumentException.h"

namespace zrb::core {

KVRHTTPConfiguration::KVRHTTPConfiguration(
    std::shared_ptr<quarn::core::ISecurityContext> serverContext,
    std::shared_ptr<quarn::io::IIOContext> ioContext,
    std::shared_ptr<quarn::secureio::IHTTPClientContext> clientContext,
    std::shared_ptr<zrb::io::KVRHTTPFactory> factory, std::uint32_t readWriteTimeout)
    : serverContext(std::move(serverContext)),
      ioContext(std::move(ioContext)),
      clientContext(std::move(clientContext)),
      factory(std::move(factory)),
      readWriteTimeout(readWriteTimeout) {
  using zrb::exception::IllegalArgumentException;
  // The checks read the members, not the parameters, because the parameters of the same names were
  // moved from in the initializer list and are null by then.
  if (this->serverContext == nullptr) {
    throw IllegalArgumentException("Cannot create KVR HTTP configuration as server context is null");
  }
  if (this->clientContext == nullptr) {
    throw IllegalArgumentException("Cannot create KVR HTTP configuration as HTTP context is null");
  }
  if (this->ioContext == nullptr) {
    throw IllegalArgumentException("Cannot create KVR HTTP configuration as IO context is null");
  }
  if (this->factory == nullptr) {
    throw IllegalArgumentException("Cannot create KVR HTTP configuration as KVR factory is null");
  }
}

}  // namespace zrb::core
