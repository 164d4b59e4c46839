/*
 * Builds the immutable ACL from a company map and answers which company's rules apply to a key.
 * The constructors validate the map and then gather every listed key, so getAllowedPublicKeys
 * returns a stored list. Lookups prepare the key once and walk the map in its order, and the first
 * company that lists the key decides.
 */
#include "shared/acl/ACL.h"

#include "shared/exception/IllegalArgumentException.h"

namespace zrb::acl {

void appendAllowedPublicKeys(const ACLAccessMap& accessMap, PublicKeyList& keys) {
  // A key listed by several companies is appended once for each listing; repeats are kept.
  for (const auto& [name, company] : accessMap) {
    // A full map never holds a null company; a partial update's map is not tested.
    if (!company) {
      continue;
    }
    for (const std::shared_ptr<ACLKeyRules>& entry : company->getAccessList()) {
      if (entry->getPublicKey()) {
        keys.push_back(entry->getPublicKey());
      }
    }
  }
}

ACL::ACL() = default;

ACL::ACL(const ACLAccessMap& accessMap) : accessMap(accessMap) {
  // Validation comes first, so a rejected map raises before any key is gathered.
  validateAccessMap(this->accessMap);
  appendAllowedPublicKeys(this->accessMap, allowedPublicKeys);
}

ACL::ACL(const ACLAccessMap& accessMap, const quarn::base::TimeStamp& timestamp)
    : accessMap(accessMap), timestamp(timestamp) {
  validateAccessMap(this->accessMap);
  appendAllowedPublicKeys(this->accessMap, allowedPublicKeys);
}

ACL::~ACL() = default;

void ACL::validateAccessMap(const ACLAccessMap& accessMap) {
  for (const auto& [name, company] : accessMap) {
    if (name.empty() || !company) {
      throw exception::IllegalArgumentException(
          "invalid ACL access map: company name is empty or company ACL is null");
    }
  }
}

std::shared_ptr<IUserACL> ACL::findUserACL(const PublicKeyPtr& publicKey) const {
  // An empty map answers "no user" without checking the key, so even a null key returns nullptr
  // here.
  if (accessMap.empty()) {
    return nullptr;
  }
  CompanyACL::requireKeyToCheck(publicKey);
  // Fingerprinted and hashed once for all companies: this runs after every TLS handshake.
  const PreparedUserKey userKey(publicKey);
  for (const auto& [name, company] : accessMap) {
    if (std::shared_ptr<IUserACL> userACL = company->findUserACL(userKey)) {
      return userACL;
    }
  }
  return nullptr;
}

const PublicKeyList& ACL::getAllowedPublicKeys() const { return allowedPublicKeys; }

std::optional<quarn::base::TimeStamp> ACL::getTimestamp() const { return timestamp; }

const ACLAccessMap& ACL::getAccessMap() const { return accessMap; }

std::string ACL::getUserCompany(const PublicKeyPtr& publicKey) const {
  if (!accessMap.empty()) {
    CompanyACL::requireKeyToCheck(publicKey);
  }
  // With an empty map only the key check is skipped. No company is asked, and the call ends in the
  // exception below.
  const PreparedUserKey userKey(publicKey);
  for (const auto& [name, company] : accessMap) {
    if (company->findUserACL(userKey)) {
      return name;
    }
  }
  throw exception::IllegalArgumentException("company with the specified user not found");
}

}  // namespace zrb::acl
