/*
 * Fills the extension's target record. The defaulted destructor releases the members in reverse
 * declaration order, so the lookup ticket goes first.
 */
#include "gateway/extension/ZRBMultiplexExtensionData.h"

namespace zrb::core {

ZRBMultiplexExtensionData::ZRBMultiplexExtensionData(
    std::shared_ptr<quarn::io::IAsyncSocketConnection> connection, std::string host,
    std::uint16_t port, std::shared_ptr<LookupTicket> lookup)
    : connection_(std::move(connection)),
      host_(std::move(host)),
      port_(port),
      lookup_(std::move(lookup)) {}

ZRBMultiplexExtensionData::~ZRBMultiplexExtensionData() = default;

}  // namespace zrb::core
