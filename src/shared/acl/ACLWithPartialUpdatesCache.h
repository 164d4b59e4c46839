#pragma once
// The cache of an ACL with partial updates: one object ("cfg" /
// "quarn_gw_acl_with_partial_updates_cache", see ACLCache.h) in the server state storage holding
// partialAclToText of the object. Same rules as the ACL cache; there is no import for this form.

#include <memory>

#include "quarn/core/ISecurityContext.h"
#include "shared/acl/ACLWithPartialUpdates.h"

namespace zrb::acl {

// A null context raises zrb::exception::IllegalArgumentException "context is null", a null object
// "ACLWithPartialUpdates object is null".
void saveCachedACLWithPartialUpdates(const std::shared_ptr<quarn::core::ISecurityContext>& context,
                                     const std::shared_ptr<ACLWithPartialUpdates>& acl);
bool trySaveCachedACLWithPartialUpdates(
    const std::shared_ptr<quarn::core::ISecurityContext>& context,
    const std::shared_ptr<ACLWithPartialUpdates>& acl);

// An empty pointer when there is no object.
std::shared_ptr<ACLWithPartialUpdates> loadCachedACLWithPartialUpdates(
    const std::shared_ptr<quarn::core::ISecurityContext>& context);
std::shared_ptr<ACLWithPartialUpdates> tryLoadCachedACLWithPartialUpdates(
    const std::shared_ptr<quarn::core::ISecurityContext>& context);

}  // namespace zrb::acl
