#pragma once
// Everything the portal link needs: the server state storage's security context, the portal I/O
// context, the HTTP client context, the portal factory and the socket time limit. A plain record
// copied by value; its members are shared and immutable, so copies may go to any thread.

#include <cstdint>
#include <memory>

#include "gateway/portal/KVRHTTPFactory.h"
#include "quarn/core/ISecurityContext.h"
#include "quarn/io/net/IIOContext.h"
#include "quarn/secureio/http/IHTTPClientContext.h"

namespace zrb::core {

class KVRHTTPConfiguration {
 public:
  // The first null pointer raises zrb::exception::IllegalArgumentException (server context,
  // then HTTP context, then I/O context, then factory).
  KVRHTTPConfiguration(std::shared_ptr<quarn::core::ISecurityContext> serverContext,
                       std::shared_ptr<quarn::io::IIOContext> ioContext,
                       std::shared_ptr<quarn::secureio::IHTTPClientContext> clientContext,
                       std::shared_ptr<zrb::io::KVRHTTPFactory> factory,
                       std::uint32_t readWriteTimeout);

  const std::shared_ptr<quarn::core::ISecurityContext>& getServerContext() const {
    return serverContext;
  }
  const std::shared_ptr<quarn::io::IIOContext>& getIOContext() const { return ioContext; }
  const std::shared_ptr<quarn::secureio::IHTTPClientContext>& getClientContext() const {
    return clientContext;
  }
  const std::shared_ptr<zrb::io::KVRHTTPFactory>& getFactory() const { return factory; }
  // Milliseconds.
  std::uint32_t getReadWriteTimeout() const { return readWriteTimeout; }

 private:
  std::shared_ptr<quarn::core::ISecurityContext> serverContext;
  std::shared_ptr<quarn::io::IIOContext> ioContext;
  std::shared_ptr<quarn::secureio::IHTTPClientContext> clientContext;
  std::shared_ptr<zrb::io::KVRHTTPFactory> factory;
  std::uint32_t readWriteTimeout;
};

}  // namespace zrb::core
