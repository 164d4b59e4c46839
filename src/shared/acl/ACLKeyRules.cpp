/*
 * Holds one access-list entry and refuses a null key, so every entry that is built has a key.
 */
#include "shared/acl/ACLKeyRules.h"

#include "shared/exception/IllegalArgumentException.h"

namespace zrb::acl {

ACLKeyRules::ACLKeyRules(const PublicKeyPtr& publicKey, const std::vector<std::string>& ruleNames)
    : publicKey(publicKey), ruleNames(ruleNames) {
  // The check runs after the copy; a throw here leaves no object behind.
  if (!this->publicKey) {
    throw exception::IllegalArgumentException("public key cannot be null in ACL rule");
  }
}

const PublicKeyPtr& ACLKeyRules::getPublicKey() const { return publicKey; }

const std::vector<std::string>& ACLKeyRules::getRuleNames() const { return ruleNames; }

}  // namespace zrb::acl
