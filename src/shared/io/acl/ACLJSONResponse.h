#pragma once
// The portal's ACL response {"aclResponse": {"version": 3, "success": true, "message": "OK",
// "acls": {...}}}, with an optional "publicKeySubset". Reading validates the whole ACL content, so
// that getACLAccessMap of a read document only fails on key texts or the model's rules. Same
// threading rules as JSONObjectBase.
//
// The stored form and the text reader that accepts either form are declared in ACLJSON.h.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shared/acl/ACL.h"
#include "shared/io/JSONResponseObject.h"
#include "shared/io/PublicKeyConversion.h"
#include "shared/io/acl/ACLJSON.h"

namespace zrb::io {

class ACLJSONResponse : public JSONResponseObject {
 public:
  ACLJSONResponse();
  ~ACLJSONResponse() override;

  static const std::string& mainObjectName();
  static constexpr std::uint64_t supportedVersion() { return 3; }

  // The response checks, then every company of "acls": objects "rules" (not empty, each rule a
  // string "host" and an array "port" of port numbers) and "access" (arrays of rule names).
  void validate(const boost::json::object& mainObject) const override;
  void onLoaded() override;

  // Reads "acls" into a company map; see ACLAccessMapJSON.h for what can fail.
  acl::ACLAccessMap getACLAccessMap() const;
  // A new ACL over getACLAccessMap, without time stamp.
  std::shared_ptr<acl::ACL> getACL() const;
  // Writes every company of the ACL into "acls"; companies already there and absent from the ACL
  // stay. A null ACL raises zrb::exception::IllegalArgumentException.
  void setACL(const std::shared_ptr<acl::ACL>& acl);

  std::optional<PublicKeyList> getPublicKeySubset() const;
  void setPublicKeySubset(const PublicKeyList& keys);
};

}  // namespace zrb::io
