#pragma once
// The access control list as the portal issues it: companies by name, each with its rules and
// access list. A user listed by several companies gets the rules of the company whose name sorts
// first, never a union. Built once (from a portal response, the stored form or an imported file),
// immutable afterwards and shared by pointer; any thread.

#include <optional>
#include <string>

#include "quarn/base/TimeStamp.h"
#include "shared/acl/CompanyACL.h"
#include "shared/acl/IACL.h"

namespace zrb::acl {

class ACL : public IACL {
 public:
  ACL();
  // Both raise zrb::exception::IllegalArgumentException for an empty company name or a null
  // company. `timestamp` is when the portal signed the response that carried this list.
  explicit ACL(const ACLAccessMap& accessMap);
  ACL(const ACLAccessMap& accessMap, const quarn::base::TimeStamp& timestamp);
  ~ACL() override;

  std::shared_ptr<IUserACL> findUserACL(const PublicKeyPtr& publicKey) const override;
  // Companies in name order, each access list in order.
  const PublicKeyList& getAllowedPublicKeys() const override;
  std::optional<quarn::base::TimeStamp> getTimestamp() const override;

  const ACLAccessMap& getAccessMap() const;
  // The first company, in name order, that lists the key; none raises
  // zrb::exception::IllegalArgumentException.
  std::string getUserCompany(const PublicKeyPtr& publicKey) const;

  // The test that every full company map must pass (also ACLWithPartialUpdates').
  static void validateAccessMap(const ACLAccessMap& accessMap);

 private:
  ACLAccessMap accessMap;
  PublicKeyList allowedPublicKeys;
  std::optional<quarn::base::TimeStamp> timestamp;
};

// Appends the key of every access-list entry, companies in name order; shared with
// ACLWithPartialUpdates.
void appendAllowedPublicKeys(const ACLAccessMap& accessMap, PublicKeyList& keys);

}  // namespace zrb::acl
