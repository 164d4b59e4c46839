#pragma once
// The ACL cache: the last ACL that the daemon accepted, kept as one object ("cfg" /
// "quarn_gw_acl_cache") in the password-protected server state storage, so that after a restart
// users are admitted before the portal answers; and the import of an ACL file named on the
// daemon's command line, which replaces that object before the daemon starts its components.
//
// The object always holds text that aclFromText accepts: the compact stored form written here, or
// the unchanged bytes of an imported file. Stateless functions; the daemon runs at most one save
// at a time (under the retriever's request lock), and loads and imports only during start-up.

#include <memory>
#include <string>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/core/ISecurityContext.h"
#include "quarn/io/IReader.h"
#include "quarn/io/StorageObjectIdentifier.h"
#include "shared/acl/ACL.h"

namespace zrb::acl {

// Made during static initialisation, read-only afterwards.
extern const quarn::io::StorageObjectIdentifier aclCacheIdentifier;
extern const quarn::io::StorageObjectIdentifier aclWithPartialUpdatesCacheIdentifier;

// Replaces the cache object with aclToText of the ACL. Raises
// zrb::exception::IllegalArgumentException for a null context or ACL, and whatever the storage
// raises.
void saveCachedACL(const std::shared_ptr<quarn::core::ISecurityContext>& context,
                   const std::shared_ptr<ACL>& acl);
// saveCachedACL; false after logging a failure at error level.
bool trySaveCachedACL(const std::shared_ptr<quarn::core::ISecurityContext>& context,
                      const std::shared_ptr<ACL>& acl);

// The cached ACL (with the stored time stamp, if any), or an empty pointer when there is no cache
// object. Raises for a null context, a storage failure or text that is no ACL.
std::shared_ptr<ACL> loadCachedACL(const std::shared_ptr<quarn::core::ISecurityContext>& context);
// loadCachedACL; an empty pointer after logging a failure at error level.
std::shared_ptr<ACL> tryLoadCachedACL(
    const std::shared_ptr<quarn::core::ISecurityContext>& context);

// Reads every byte, proves that they make an ACL (a portal response or the stored form), and only
// then stores them unchanged as the cache object. On any failure the object is left as it was.
void importACLResponse(const std::shared_ptr<quarn::core::ISecurityContext>& context,
                       const std::shared_ptr<quarn::io::IReader>& reader);
// importACLResponse over the file; a missing or unreadable file raises the platform's exception.
void importACLResponseFile(const std::shared_ptr<quarn::core::ISecurityContext>& context,
                           const std::string& path);

// The bytes as text, then aclFromText.
std::shared_ptr<ACL> aclFromBytes(const quarn::base::SecureBytes& bytes);

}  // namespace zrb::acl
