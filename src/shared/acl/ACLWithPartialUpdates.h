#pragma once
// A full ACL taken at one time plus partial updates, each with its own time stamp, that decide
// ahead of the full ACL for the users they list: the newest update first, then older ones, then
// the full ACL. Updates older than the full ACL are dropped (an update of the same time counts as
// current). Immutable after construction; applyPartialUpdate makes a new object. Any thread.

#include <optional>
#include <set>
#include <string>

#include "quarn/base/TimeStamp.h"
#include "shared/acl/CompanyACL.h"
#include "shared/acl/IACL.h"
#include "shared/acl/PartialACLUpdate.h"

namespace zrb::acl {

// In time order; updates of equal time keep the order in which they were added.
using PartialACLUpdates = std::multiset<PartialACLUpdate, PartialACLUpdateLess>;

class ACLWithPartialUpdates : public IACL {
 public:
  // Empty map, no updates, the platform's default time stamp.
  ACLWithPartialUpdates();
  // Drops the updates older than `timestamp`. An empty company name or a null company in the
  // full map raises zrb::exception::IllegalArgumentException.
  ACLWithPartialUpdates(ACLAccessMap&& accessMap, PartialACLUpdates&& partialUpdates,
                        quarn::base::TimeStamp timestamp);
  // A new full ACL that keeps those updates of `previous` that are not older than it.
  ACLWithPartialUpdates(ACLAccessMap&& accessMap, quarn::base::TimeStamp timestamp,
                        const ACLWithPartialUpdates& previous);
  ACLWithPartialUpdates(const ACLWithPartialUpdates& other);
  ACLWithPartialUpdates(ACLWithPartialUpdates&& other) noexcept;
  ~ACLWithPartialUpdates() override;

  std::shared_ptr<IUserACL> findUserACL(const PublicKeyPtr& publicKey) const override;
  // The full map's keys, then each update's, in time order.
  const PublicKeyList& getAllowedPublicKeys() const override;
  // Always set.
  std::optional<quarn::base::TimeStamp> getTimestamp() const override;

  const ACLAccessMap& getAccessMap() const;
  const PartialACLUpdates& getPartialUpdates() const;

  // A copy with the update added after any of equal time, or nothing (and a warning) when the
  // update is older than the full ACL.
  std::optional<ACLWithPartialUpdates> applyPartialUpdate(const PartialACLUpdate& update) const;
  // The name of the company that decides for the key; none raises
  // zrb::exception::IllegalArgumentException.
  std::string getUserCompany(const PublicKeyPtr& publicKey) const;

 private:
  void collectAllowedPublicKeys();

  ACLAccessMap accessMap;
  PartialACLUpdates partialUpdates;
  PublicKeyList allowedPublicKeys;
  quarn::base::TimeStamp timestamp;
};

}  // namespace zrb::acl
