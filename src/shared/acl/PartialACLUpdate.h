#pragma once
// A partial ACL update: a set of companies, taken at one time, that decides for the users it
// lists ahead of the full ACL. Immutable after construction; any thread.

#include "quarn/base/TimeStamp.h"
#include "shared/acl/CompanyACL.h"

namespace zrb::acl {

class PartialACLUpdate {
 public:
  // The company map is not tested here; the full ACL's test does not apply to updates.
  PartialACLUpdate(ACLAccessMap&& accessMap, quarn::base::TimeStamp timestamp);

  const ACLAccessMap& getAccessMap() const;
  const quarn::base::TimeStamp& getTimestamp() const;

 private:
  ACLAccessMap accessMap;
  quarn::base::TimeStamp timestamp;
};

// Orders updates by time; also compares an update with a bare time stamp, either way round.
struct PartialACLUpdateLess {
  using is_transparent = void;

  bool operator()(const PartialACLUpdate& first, const PartialACLUpdate& second) const {
    return first.getTimestamp() < second.getTimestamp();
  }
  bool operator()(const PartialACLUpdate& update, const quarn::base::TimeStamp& timestamp) const {
    return update.getTimestamp() < timestamp;
  }
  bool operator()(const quarn::base::TimeStamp& timestamp, const PartialACLUpdate& update) const {
    return timestamp < update.getTimestamp();
  }
};

}  // namespace zrb::acl
