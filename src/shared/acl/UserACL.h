#pragma once
// The rights of one user in one company: the rules that the user's access-list entry grants, in
// the order of the granting names (a name given twice gives the rule twice). Made by CompanyACL,
// immutable afterwards; any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/acl/IUserACL.h"

namespace quarn::secureio {
class CorvathAccessRule;
}  // namespace quarn::secureio

namespace zrb::acl {

using AccessRulePtr = std::shared_ptr<quarn::secureio::CorvathAccessRule>;
using AccessRuleList = std::vector<AccessRulePtr>;

class UserACL : public IUserACL {
 public:
  // A null rule raises zrb::exception::IllegalArgumentException "rule cannot be null in user ACL".
  explicit UserACL(const AccessRuleList& rules);
  ~UserACL() override;

  // True at the first rule that matches; an empty list allows nothing.
  bool isAccessAllowed(const std::string& host, std::uint16_t port) const override;

  const AccessRuleList& getRules() const;

 private:
  AccessRuleList rules;
};

}  // namespace zrb::acl
