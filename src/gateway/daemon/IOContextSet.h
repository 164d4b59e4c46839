#pragma once
// The daemon's three I/O contexts: client (TLS streams, exchanges, target connections),
// connection (the client endpoint's accept loop) and portal (the portal-facing endpoint and the
// ACL requests). Owned by the main controller; the contexts run until it is destroyed.

#include <cstdint>
#include <memory>

#include "quarn/io/net/IIOContext.h"

namespace zrb::core {

struct IOContextSet {
  static constexpr std::uint8_t kPortalThreads = 4;

  // Client and connection contexts get `workerThreads` threads each; the portal context 4.
  static IOContextSet create(std::uint8_t workerThreads);

  std::shared_ptr<quarn::io::IIOContext> client;
  std::shared_ptr<quarn::io::IIOContext> connection;
  std::shared_ptr<quarn::io::IIOContext> portal;
};

}  // namespace zrb::core
