#pragma once
// A whole access control list as the daemon uses it: the keys that the TLS layer admits, each
// user's rights, and when the portal signed it. Implementations are immutable after construction
// and shared by pointer; a new list replaces the old object as a whole, so any number of threads
// may read one at once.

#include <memory>
#include <optional>

#include "quarn/base/TimeStamp.h"
#include "shared/acl/IUserACL.h"
#include "shared/acl/PublicKeyPtr.h"

namespace zrb::acl {

class IACL {
 public:
  virtual ~IACL();

  // The key's user ACL, or an empty pointer when no company lists the key. A null key raises
  // zrb::exception::IllegalArgumentException as soon as one company is asked.
  virtual std::shared_ptr<IUserACL> findUserACL(const PublicKeyPtr& publicKey) const = 0;
  // The keys that the TLS layer admits: one element per access-list entry, duplicates included.
  virtual const PublicKeyList& getAllowedPublicKeys() const = 0;
  virtual std::optional<quarn::base::TimeStamp> getTimestamp() const = 0;

  // findUserACL, raising zrb::exception::IllegalArgumentException "user ACL for the specified
  // user not found" instead of giving an empty pointer.
  std::shared_ptr<IUserACL> getUserACL(const PublicKeyPtr& publicKey) const;
  bool hasUserACL(const PublicKeyPtr& publicKey) const;
};

}  // namespace zrb::acl
