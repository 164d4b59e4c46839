#pragma once
// One company of an access control list: its named host-and-port rules and its access list, plus
// the user map derived from them at construction, so that finding a user after a TLS handshake is
// one hash probe. Companies, entries, rules and user ACLs are shared by pointer between the maps
// that hold them. Immutable after construction; any thread.

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "shared/acl/ACLKeyRules.h"
#include "shared/acl/IUserACL.h"
#include "shared/acl/PublicKeyPtr.h"
#include "shared/acl/UserACL.h"
#include "shared/acl/UserKey.h"

namespace zrb::acl {

class CompanyACL;

// Rule name -> rule, in name order.
using RuleMap = std::map<std::string, AccessRulePtr>;
// The access-list entries in document order.
using AccessList = std::vector<std::shared_ptr<ACLKeyRules>>;
// Company name -> company, in byte order of the names: the "ACL access map".
using ACLAccessMap = std::map<std::string, std::shared_ptr<CompanyACL>>;

class CompanyACL {
 public:
  // Raises zrb::exception::IllegalArgumentException for an empty rule name, a null rule or a null
  // access-list entry. A granted name that the rules lack is logged and skipped. When the list
  // names a key twice, the later entry alone decides for it.
  CompanyACL(const RuleMap& rules, const AccessList& accessList);

  const RuleMap& getRules() const;
  const AccessList& getAccessList() const;

  // Both raise zrb::exception::IllegalArgumentException for a null key; getUserACL also when the
  // company does not list the key.
  bool hasUserACL(const PublicKeyPtr& publicKey) const;
  std::shared_ptr<IUserACL> getUserACL(const PublicKeyPtr& publicKey) const;
  // The user ACL of a prepared key, or an empty pointer when the company does not list it; what
  // the lists use to visit many companies in one lookup. Never raises.
  std::shared_ptr<IUserACL> findUserACL(const PreparedUserKey& userKey) const;

  // Raises the failure of hasUserACL for a null key; does nothing otherwise.
  static void requireKeyToCheck(const PublicKeyPtr& publicKey);

 private:
  std::shared_ptr<IUserACL> makeUserACL(const ACLKeyRules& entry) const;

  RuleMap rules;
  AccessList accessList;
  std::unordered_map<UserKey, std::shared_ptr<IUserACL>, UserKeyHash, UserKeyEqual> userACLs;
};

}  // namespace zrb::acl
