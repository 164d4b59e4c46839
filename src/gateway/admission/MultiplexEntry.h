#pragma once
// One live multiplexed exchange in the registry: the client's certificate (its key names the
// user), the exchange's extension handler (which holds the user's ACL entry) and the exchange.
// A plain record; copies share the three objects.

#include <memory>

#include "gateway/admission/AsyncSocketClientConnectionHandler.h"
#include "quarn/core/ICertificate.h"
#include "quarn/io/net/IMultiplexExchange.h"

namespace zrb::core {

struct MultiplexEntry {
  std::shared_ptr<quarn::core::ICertificate> certificate;
  std::shared_ptr<AsyncSocketClientConnectionHandler> extensionHandler;
  std::shared_ptr<quarn::io::IMultiplexExchange> exchange;
};

}  // namespace zrb::core
