/*
 * Saves and loads an ACLWithPartialUpdates as text in a storage object of its own, kept apart from
 * the plain ACL cache by aclWithPartialUpdatesCacheIdentifier from ACLCache. The try variants run
 * the plain ones through the shared helpers, which give false or an empty pointer on failure.
 */
#include "shared/acl/ACLWithPartialUpdatesCache.h"

#include <string>

#include "shared/acl/ACLCache.h"
#include "shared/acl/CacheStorage.h"
#include "shared/io/acl/ACLWithPartialUpdatesJSON.h"

namespace zrb::acl {
namespace {

constexpr char kObjectName[] = "ACLWithPartialUpdates";

}  // namespace

void saveCachedACLWithPartialUpdates(const std::shared_ptr<quarn::core::ISecurityContext>& context,
                                     const std::shared_ptr<ACLWithPartialUpdates>& acl) {
  detail::requireContext(context);
  if (!acl) {
    // The message uses kObjectName, the same name the try helpers are given.
    throw exception::IllegalArgumentException(std::string(kObjectName) + " object is null");
  }
  detail::storeCacheObject(context, aclWithPartialUpdatesCacheIdentifier,
                           detail::textBytes(io::partialAclToText(acl)));
}

bool trySaveCachedACLWithPartialUpdates(
    const std::shared_ptr<quarn::core::ISecurityContext>& context,
    const std::shared_ptr<ACLWithPartialUpdates>& acl) {
  return detail::trySave(kObjectName, [&] { saveCachedACLWithPartialUpdates(context, acl); });
}

std::shared_ptr<ACLWithPartialUpdates> loadCachedACLWithPartialUpdates(
    const std::shared_ptr<quarn::core::ISecurityContext>& context) {
  detail::requireContext(context);
  const std::optional<quarn::base::SecureBytes> bytes =
      detail::loadCacheObject(context, aclWithPartialUpdatesCacheIdentifier);
  if (!bytes) {
    // A missing object is not an error; an empty pointer tells the caller that nothing is cached.
    return nullptr;
  }
  return io::partialAclFromText(std::string(bytes->begin(), bytes->end()));
}

std::shared_ptr<ACLWithPartialUpdates> tryLoadCachedACLWithPartialUpdates(
    const std::shared_ptr<quarn::core::ISecurityContext>& context) {
  return detail::tryLoad(kObjectName, [&] { return loadCachedACLWithPartialUpdates(context); });
}

}  // namespace zrb::acl
