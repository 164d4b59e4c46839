/*
 * Builds a company's user map once, from its rules and its access list, and answers key lookups
 * from that map. Each access-list entry becomes a UserACL holding the rules its names grant.
 */
#include "shared/acl/CompanyACL.h"

#include "quarn/logging/Logger.h"
#include "shared/acl/LogText.h"
#include "shared/exception/IllegalArgumentException.h"

namespace zrb::acl {

CompanyACL::CompanyACL(const RuleMap& rules, const AccessList& accessList)
    : rules(rules), accessList(accessList) {
  // The loops read the copied members through this->, because the parameters of the same names
  // shadow them. Every check runs before any user is built, so a bad map or list raises while
  // userACLs is still empty.
  for (const auto& [name, rule] : this->rules) {
    if (name.empty() || !rule) {
      throw exception::IllegalArgumentException(
          "invalid company rules map: rule name is empty or ACL rule is null");
    }
  }
  for (const std::shared_ptr<ACLKeyRules>& entry : this->accessList) {
    if (!entry) {
      throw exception::IllegalArgumentException("rule cannot be null in access list");
    }
  }
  // One slot per entry; when keys repeat, some slots stay unused.
  userACLs.reserve(this->accessList.size());
  for (const std::shared_ptr<ACLKeyRules>& entry : this->accessList) {
    // Assignment, not insertion: a later entry for the same key replaces the earlier one.
    userACLs.insert_or_assign(UserKey(entry->getPublicKey()), makeUserACL(*entry));
  }
}

const RuleMap& CompanyACL::getRules() const { return rules; }

const AccessList& CompanyACL::getAccessList() const { return accessList; }

void CompanyACL::requireKeyToCheck(const PublicKeyPtr& publicKey) {
  if (!publicKey) {
    throw exception::IllegalArgumentException(
        "public key cannot be null when checking if the user ACL is present in the company");
  }
}

bool CompanyACL::hasUserACL(const PublicKeyPtr& publicKey) const {
  // Builds a UserKey, and so takes the key's fingerprint, on every call; findUserACL avoids that
  // by taking a prepared key.
  requireKeyToCheck(publicKey);
  return userACLs.find(UserKey(publicKey)) != userACLs.end();
}

std::shared_ptr<IUserACL> CompanyACL::findUserACL(const PreparedUserKey& userKey) const {
  const auto found = userACLs.find(userKey);
  // This is a heterogeneous lookup: UserKeyHash and UserKeyEqual are transparent, so the prepared
  // key's stored hash is used and no new UserKey is built.
  return found == userACLs.end() ? nullptr : found->second;
}

std::shared_ptr<IUserACL> CompanyACL::getUserACL(const PublicKeyPtr& publicKey) const {
  if (!publicKey) {
    throw exception::IllegalArgumentException(
        "public key cannot be null when getting the user ACL");
  }
  const auto found = userACLs.find(UserKey(publicKey));
  if (found == userACLs.end()) {
    throw exception::IllegalArgumentException("user ACL for the specified user not found");
  }
  return found->second;
}

// Relies on the rules member having been set, as it is before the constructor body runs. A name
// given twice pushes the same rule twice, and an entry whose names all miss gives a UserACL that
// allows nothing.
std::shared_ptr<IUserACL> CompanyACL::makeUserACL(const ACLKeyRules& entry) const {
  AccessRuleList granted;
  granted.reserve(entry.getRuleNames().size());
  for (const std::string& name : entry.getRuleNames()) {
    const auto found = rules.find(name);
    if (found == rules.end()) {
      // The name comes from the portal's document: logged in a form that cannot break the line.
      quarn::logging::Logger::logFormattedMessage(quarn::logging::Logger::kError,
                                                  "Cannot find the rule: %s",
                                                  printableLogText(name).c_str());
      continue;
    }
    granted.push_back(found->second);
  }
  return std::make_shared<UserACL>(granted);
}

}  // namespace zrb::acl
