#pragma once
// Picks the extensions that a user's new ACL entry withdraws: those whose recorded target
// (ZRBMultiplexExtensionData) the entry no longer allows. Extensions still waiting for their
// first message are left alone (their message is decided by the entry current when it comes).
// Each closure is logged in "access-logging". The predicate also cuts the withdrawn extension's
// target connection at once (bytes not yet delivered are dropped): the access is gone, and a
// target that does not read would otherwise keep its socket, and its user's slot, until the
// client ends the extension from its side.

#include <functional>
#include <memory>

#include "quarn/core/IAsymmetricPublicKey.h"
#include "quarn/io/net/IMultiplexExtension.h"
#include "shared/acl/IUserACL.h"

namespace zrb::core {

// Whether `extension` must close under `userACL`; `key` names the user in the log line.
bool shouldCloseExtension(const std::shared_ptr<quarn::io::IMultiplexExtension>& extension,
                          const std::shared_ptr<acl::IUserACL>& userACL,
                          const std::shared_ptr<quarn::core::IAsymmetricPublicKey>& key);

// shouldCloseExtension, cutting the target connection of each extension it picks. The predicate
// keeps what it needs (the entry, the user's short key id worked out once), so it may run after
// this call, on any thread (IMultiplexExchange::closeExtensionsAsync runs it on the strand).
std::function<bool(const std::shared_ptr<quarn::io::IMultiplexExtension>&)>
createExtensionClosePredicate(std::shared_ptr<acl::IUserACL> userACL,
                              const std::shared_ptr<quarn::core::IAsymmetricPublicKey>& key);

}  // namespace zrb::core
