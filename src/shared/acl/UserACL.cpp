/*
 * Holds the rules granted to one user and allows a target when any one of them matches it.
 */
#include "shared/acl/UserACL.h"

#include "quarn/secureio/CorvathAccessRule.h"
#include "shared/exception/IllegalArgumentException.h"

namespace zrb::acl {

// The null test runs over the stored copy, so no object is constructed with a null rule.
UserACL::UserACL(const AccessRuleList& rules) : rules(rules) {
  for (const AccessRulePtr& rule : this->rules) {
    if (!rule) {
      throw exception::IllegalArgumentException("rule cannot be null in user ACL");
    }
  }
}

UserACL::~UserACL() = default;

bool UserACL::isAccessAllowed(const std::string& host, std::uint16_t port) const {
  for (const AccessRulePtr& rule : rules) {
    // Rules are tried in list order; the order changes only how many are tried, not the answer.
    if (rule->match(host, port)) {
      return true;
    }
  }
  return false;
}

const AccessRuleList& UserACL::getRules() const { return rules; }

}  // namespace zrb::acl
