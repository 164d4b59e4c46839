#pragma once
// Picks the extensions that a user's new ACL entry withdraws: those whose recorded target
// (ZRBMultiplexExtensionData) the entry no longer allows. Extensions still waiting for their
// first message are left alone (their message is decided by the entry current when it comes).
// Each closure is logged in "access-logging". The withdrawn extensions' target connections are
// cut at once afterwards (bytes not yet delivered are dropped): the access is gone, and a target
// that does not read would otherwise keep its socket, and its user's slot, until the client ends
// the extension from its side.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quarn/core/IAsymmetricPublicKey.h"
#include "quarn/io/net/IMultiplexExtension.h"
#include "shared/acl/IUserACL.h"

namespace zrb::core {

class ZRBMultiplexExtensionData;

// Whether `extension` must close under `userACL`; `key` names the user in the log line.
bool shouldCloseExtension(const std::shared_ptr<quarn::io::IMultiplexExtension>& extension,
                          const std::shared_ptr<acl::IUserACL>& userACL,
                          const std::shared_ptr<quarn::core::IAsymmetricPublicKey>& key);

// One exchange's withdrawal under a new entry: the predicate for
// IMultiplexExchange::closeExtensionsAsync picks (shouldCloseExtension) and remembers what it
// picked; cutTargets(), called from that operation's `done`, then cuts their target connections.
// Cutting after the pick rather than in it lets the client's closing frames leave first: cutting
// a thousand sockets takes a while. Ownership: shared by the predicate and the caller's `done`.
// Threads: the exchange's strand (cutTargets also runs where a dropped operation's `done` does).
class ExtensionWithdrawal : public std::enable_shared_from_this<ExtensionWithdrawal> {
 public:
  ExtensionWithdrawal(std::shared_ptr<acl::IUserACL> userACL,
                      const std::shared_ptr<quarn::core::IAsymmetricPublicKey>& key);

  // Keeps the withdrawal: it may run after this call, on any thread.
  std::function<bool(const std::shared_ptr<quarn::io::IMultiplexExtension>&)> predicate();
  // Cuts the target connection of every extension picked so far (a connect still under way ends
  // too), each once. Never raises.
  void cutTargets() noexcept;

 private:
  bool pick(const std::shared_ptr<quarn::io::IMultiplexExtension>& extension);

  const std::shared_ptr<acl::IUserACL> userACL_;
  // The user's short key id, worked out once.
  const std::string user_;
  std::vector<std::shared_ptr<ZRBMultiplexExtensionData>> picked_;
};

}  // namespace zrb::core
