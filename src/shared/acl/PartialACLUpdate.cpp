/*
 * Holds an update's company map, moved in, and its time stamp; the accessors hand out references
 * to them.
 */
#include "shared/acl/PartialACLUpdate.h"

#include <utility>

namespace zrb::acl {

PartialACLUpdate::PartialACLUpdate(ACLAccessMap&& accessMap, quarn::base::TimeStamp timestamp)
    : accessMap(std::move(accessMap)), timestamp(timestamp) {}

const ACLAccessMap& PartialACLUpdate::getAccessMap() const { return accessMap; }

const quarn::base::TimeStamp& PartialACLUpdate::getTimestamp() const { return timestamp; }

}  // namespace zrb::acl
