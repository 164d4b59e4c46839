#pragma once
// Receives the extensions that the peer opens on a multiplexed exchange (the gateway side).
// Implemented by program code; the exchange holds it by shared_ptr. Called on a worker thread of
// the exchange's context, possibly on several threads at once for different exchanges.

#include <memory>

#include "quarn/io/net/IMultiplexExtension.h"

namespace quarn::io {

class IAsyncMultiplexClientConnectionHandler {
 public:
  virtual ~IAsyncMultiplexClientConnectionHandler() = default;

  // Called once per new extension, after the SYN is acknowledged. Exceptions escaping here are
  // logged and reset the extension.
  virtual void handleExtension(std::shared_ptr<IMultiplexExtension> extension) = 0;
};

}  // namespace quarn::io
