#pragma once
// Receives the end of one target connect and starts the relay. Holds the extension weakly: an
// extension that is gone, or whose stream was closed meanwhile (by the client or a new ACL),
// gets no relay and the target stream is closed. Held by the pending connect; runs on a client
// I/O thread.

#include <cstdint>
#include <memory>
#include <string>

#include "quarn/io/net/IAsyncSocketConnectionHandler.h"
#include "quarn/io/net/IMultiplexExtension.h"

namespace zrb::core {

class TargetConnectHandler final : public quarn::io::IAsyncSocketConnectionHandler {
 public:
  TargetConnectHandler(std::weak_ptr<quarn::io::IMultiplexExtension> extension, std::string host,
                       std::uint16_t port, std::string userId);

  void socketConnected(const quarn::io::ErrorCode& error,
                       std::shared_ptr<quarn::io::IAsyncTimeoutStream> target) override;

 private:
  const std::weak_ptr<quarn::io::IMultiplexExtension> extension_;
  const std::string host_;  // as the client wrote it
  const std::uint16_t port_;
  const std::string userId_;
};

}  // namespace zrb::core
