#pragma once
// The JSON form of an ACL with partial updates, {"aclWithPartialUpdates": {"version": 1,
// "timestamp": <ms>, "acls": {...}, "partialACLUpdates": [{"timestamp": <ms>, "acls": {...}},
// ...]}}, written compactly. Stateless; any thread.

#include <memory>
#include <string>
#include <string_view>

#include "shared/acl/ACLWithPartialUpdates.h"

namespace zrb::io {

inline constexpr std::string_view kACLWithPartialUpdatesName = "aclWithPartialUpdates";

// A null pointer raises zrb::exception::IllegalArgumentException "Null ACL is passed to the
// serialization procedure.".
std::string partialAclToText(const std::shared_ptr<acl::ACLWithPartialUpdates>& acl);

// Never an empty pointer. Text that is not JSON, and a missing member, a member of the wrong kind
// or a bad port, are logged and raised as zrb::exception::JSONParsingException under the name
// "aclWithPartialUpdates"; another version raises zrb::exception::UnsupportedVersionException;
// key decoding failures are the platform's exceptions. A missing top-level "timestamp" means the
// platform's default time stamp; updates older than the full ACL are dropped.
std::shared_ptr<acl::ACLWithPartialUpdates> partialAclFromText(const std::string& text);

}  // namespace zrb::io
