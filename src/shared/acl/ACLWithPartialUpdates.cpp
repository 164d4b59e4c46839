/*
 * Combines a full company map with time-ordered partial updates and decides, for a key, which
 * company's rules apply. Lookups go through decide, which prepares the key once and asks the
 * updates from newest to oldest before the full map. The constructors drop updates older than the
 * full ACL and rebuild the list of allowed keys. applyPartialUpdate extends a copy and leaves this
 * object unchanged.
 */
#include "shared/acl/ACLWithPartialUpdates.h"

#include <utility>

#include "quarn/logging/Logger.h"
#include "shared/acl/ACL.h"
#include "shared/exception/IllegalArgumentException.h"

namespace zrb::acl {
namespace {

struct Decision {
  // Points at a name inside the maps being searched, so it is valid only while that ACL object
  // lives.
  const std::string* company = nullptr;
  std::shared_ptr<IUserACL> userACL;
};

// The first company, in name order, that lists the key. An update's map is not tested at
// construction, so a null company is passed over.
Decision findCompany(const ACLAccessMap& accessMap, const PublicKeyPtr& publicKey,
                     const PreparedUserKey& userKey) {
  for (const auto& [name, company] : accessMap) {
    if (!company) {
      continue;
    }
    // The key is checked only when a company is about to be asked. If no map holds a non-null
    // company, the key is never checked.
    CompanyACL::requireKeyToCheck(publicKey);
    if (std::shared_ptr<IUserACL> userACL = company->findUserACL(userKey)) {
      return {&name, std::move(userACL)};
    }
  }
  return {};
}

// The updates from the newest to the oldest, then the full map.
Decision decide(const ACLAccessMap& accessMap, const PartialACLUpdates& partialUpdates,
                const PublicKeyPtr& publicKey) {
  const PreparedUserKey userKey(publicKey);
  // Among equal times the update added last comes first in this reverse walk.
  for (auto update = partialUpdates.rbegin(); update != partialUpdates.rend(); ++update) {
    Decision decision = findCompany(update->getAccessMap(), publicKey, userKey);
    if (decision.userACL) {
      return decision;
    }
  }
  return findCompany(accessMap, publicKey, userKey);
}

}  // namespace

ACLWithPartialUpdates::ACLWithPartialUpdates() = default;

// lower_bound keeps updates whose time equals the full ACL's. With a full ACL at 10, an update at
// 9 is erased and one at 10 stays.
ACLWithPartialUpdates::ACLWithPartialUpdates(ACLAccessMap&& accessMap,
                                             PartialACLUpdates&& partialUpdates,
                                             quarn::base::TimeStamp timestamp)
    : accessMap(std::move(accessMap)),
      partialUpdates(std::move(partialUpdates)),
      timestamp(timestamp) {
  // The set is in time order, so the outdated updates are exactly those below the full ACL.
  this->partialUpdates.erase(this->partialUpdates.begin(),
                             this->partialUpdates.lower_bound(timestamp));
  ACL::validateAccessMap(this->accessMap);
  collectAllowedPublicKeys();
}

ACLWithPartialUpdates::ACLWithPartialUpdates(ACLAccessMap&& accessMap,
                                             quarn::base::TimeStamp timestamp,
                                             const ACLWithPartialUpdates& previous)
    : accessMap(std::move(accessMap)), timestamp(timestamp) {
  ACL::validateAccessMap(this->accessMap);
  // Copying in order with the end() hint keeps the source's order, so updates of equal time stay
  // in the order they were added.
  for (auto update = previous.partialUpdates.lower_bound(timestamp);
       update != previous.partialUpdates.end(); ++update) {
    partialUpdates.insert(partialUpdates.end(), *update);
  }
  collectAllowedPublicKeys();
}

ACLWithPartialUpdates::ACLWithPartialUpdates(const ACLWithPartialUpdates& other) = default;

ACLWithPartialUpdates::ACLWithPartialUpdates(ACLWithPartialUpdates&& other) noexcept = default;

ACLWithPartialUpdates::~ACLWithPartialUpdates() = default;

void ACLWithPartialUpdates::collectAllowedPublicKeys() {
  // The list is cleared first so that a repeated call does not double it. A key listed in several
  // maps appears once per listing.
  allowedPublicKeys.clear();
  appendAllowedPublicKeys(accessMap, allowedPublicKeys);
  for (const PartialACLUpdate& update : partialUpdates) {
    appendAllowedPublicKeys(update.getAccessMap(), allowedPublicKeys);
  }
}

std::shared_ptr<IUserACL> ACLWithPartialUpdates::findUserACL(const PublicKeyPtr& publicKey) const {
  return decide(accessMap, partialUpdates, publicKey).userACL;
}

const PublicKeyList& ACLWithPartialUpdates::getAllowedPublicKeys() const {
  return allowedPublicKeys;
}

std::optional<quarn::base::TimeStamp> ACLWithPartialUpdates::getTimestamp() const {
  return timestamp;
}

const ACLAccessMap& ACLWithPartialUpdates::getAccessMap() const { return accessMap; }

const PartialACLUpdates& ACLWithPartialUpdates::getPartialUpdates() const { return partialUpdates; }

std::optional<ACLWithPartialUpdates> ACLWithPartialUpdates::applyPartialUpdate(
    const PartialACLUpdate& update) const {
  // Only strictly older updates are refused; an update with the full ACL's time is accepted.
  if (update.getTimestamp() < timestamp) {
    quarn::logging::Logger::logFormattedMessage(
        quarn::logging::Logger::kWarning,
        "Skipping ACL partial update because it is older than the full ACL (%s <= %s)",
        update.getTimestamp().toString().c_str(), timestamp.toString().c_str());
    return std::nullopt;
  }
  ACLWithPartialUpdates updated(*this);
  // The update's keys are appended to the end of the copy's list instead of rebuilding the whole
  // list.
  appendAllowedPublicKeys(update.getAccessMap(), updated.allowedPublicKeys);
  // A multiset inserts after the elements that compare equal.
  updated.partialUpdates.insert(update);
  return updated;
}

std::string ACLWithPartialUpdates::getUserCompany(const PublicKeyPtr& publicKey) const {
  const Decision decision = decide(accessMap, partialUpdates, publicKey);
  if (decision.userACL) {
    // The name lives in this object's maps, so it is copied into the result before the decision
    // goes away.
    return *decision.company;
  }
  throw exception::IllegalArgumentException("company with the specified user not found");
}

}  // namespace zrb::acl
