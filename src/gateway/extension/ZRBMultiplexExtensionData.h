#pragma once
// What an extension carries once its first message has named the target: the target connection
// (so that it lives as long as the extension keeps this data) and the target's host and port (so
// that a new ACL can tell whether it still allows the extension), and the ticket of the target's
// host name lookup (so that the lookup is withdrawn when the extension goes). Set on the extension
// before the access decision, so that an ACL applied while the decision runs already sees the
// target. Immutable; any thread.

#include <cstdint>
#include <memory>
#include <string>

#include "gateway/extension/LookupTicket.h"
#include "quarn/io/net/IAsyncSocketConnection.h"
#include "quarn/io/net/IMultiplexExtensionData.h"

namespace zrb::core {

class ZRBMultiplexExtensionData : public quarn::io::IMultiplexExtensionData {
 public:
  ZRBMultiplexExtensionData(std::shared_ptr<quarn::io::IAsyncSocketConnection> connection,
                            std::string host, std::uint16_t port,
                            std::shared_ptr<LookupTicket> lookup = nullptr);
  ~ZRBMultiplexExtensionData() override;

  const std::shared_ptr<quarn::io::IAsyncSocketConnection>& getConnection() const {
    return connection_;
  }
  std::string getHost() const { return host_; }
  std::uint16_t getPort() const { return port_; }

 private:
  // Shared with the pending connect, which must find it alive whenever it completes.
  const std::shared_ptr<quarn::io::IAsyncSocketConnection> connection_;
  const std::string host_;
  const std::uint16_t port_;
  // Released with the data: withdraws the lookup if it is still pending.
  const std::shared_ptr<LookupTicket> lookup_;
};

}  // namespace zrb::core
