#pragma once
// Serves the extensions of one user's multiplexed exchange: each extension's first message names
// its target, which is checked and then connected and relayed (TargetMessageReceiveHandler and
// the classes it starts). Holds the user's current ACL entry, which a new ACL replaces.
//
// Ownership: held by the exchange and by the registry entry. Holds the I/O context weakly (the
// exchange that holds this handler lives on that context). Threads: handleExtension on client
// I/O threads; setUserACL from the thread that applies a new ACL.

#include <cstdint>
#include <memory>
#include <string>

#include "gateway/extension/ProhibitedAddressManager.h"
#include "gateway/extension/TargetConnectionLimit.h"
#include "gateway/extension/UserACLHolder.h"
#include "quarn/io/net/IAsyncMultiplexClientConnectionHandler.h"
#include "quarn/io/net/IIOContext.h"
#include "shared/acl/IUserACL.h"

namespace zrb::core {

class AsyncSocketClientConnectionHandler final
    : public quarn::io::IAsyncMultiplexClientConnectionHandler {
 public:
  // Raises zrb::exception::IllegalArgumentException "acl cannot be null", "IO context cannot be
  // null", "prohibited address manager cannot be null" or "target connection limit cannot be
  // null", checked in this order.
  AsyncSocketClientConnectionHandler(const std::shared_ptr<quarn::io::IIOContext>& context,
                                     std::shared_ptr<acl::IUserACL> userACL, std::string userId,
                                     std::shared_ptr<const ProhibitedAddressManager> prohibited,
                                     std::shared_ptr<TargetConnectionLimit> targetLimit);
  ~AsyncSocketClientConnectionHandler() override;

  void handleExtension(std::shared_ptr<quarn::io::IMultiplexExtension> extension) override;

  // Later first messages of this exchange are decided by `userACL`; extensions already relaying
  // are the caller's to close (ExtensionWithdrawal).
  void setUserACL(std::shared_ptr<acl::IUserACL> userACL);
  // The same, for the entry of the ACL numbered `generation` (see UserACLHolder): ignored when an
  // entry of a newer ACL has been set. Returns whether it was taken.
  bool setUserACL(std::shared_ptr<acl::IUserACL> userACL, std::uint64_t generation);

 private:
  const std::weak_ptr<quarn::io::IIOContext> context_;
  // Shared with the first-message handlers of this exchange.
  const std::shared_ptr<UserACLHolder> userACL_;
  const std::string userId_;
  // Shared by every exchange: one list for the whole gateway.
  const std::shared_ptr<const ProhibitedAddressManager> prohibited_;
  // Shared by every exchange: the caps count the target connections of the whole gateway.
  const std::shared_ptr<TargetConnectionLimit> targetLimit_;
};

}  // namespace zrb::core
