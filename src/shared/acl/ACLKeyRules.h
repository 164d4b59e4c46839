#pragma once
// One entry of a company's access list: a user's public key and the names of the rules granted
// to it, in document order. Names may repeat and may name rules that the company lacks (those are
// reported when the company is built). Immutable; any thread.

#include <string>
#include <vector>

#include "shared/acl/PublicKeyPtr.h"

namespace zrb::acl {

class ACLKeyRules {
 public:
  // A null key raises zrb::exception::IllegalArgumentException.
  ACLKeyRules(const PublicKeyPtr& publicKey, const std::vector<std::string>& ruleNames);

  const PublicKeyPtr& getPublicKey() const;
  const std::vector<std::string>& getRuleNames() const;

 private:
  PublicKeyPtr publicKey;  // never null
  std::vector<std::string> ruleNames;
};

}  // namespace zrb::acl
