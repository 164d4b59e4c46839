/*
 * Moves the ACL between memory and one object in the security context's storage, and imports an
 * ACL file into that same object. Saving writes aclToText's form. Importing stores the file's
 * bytes unchanged after proving they parse. Loading parses the object with aclFromBytes, so both
 * forms load.
 */
#include "shared/acl/ACLCache.h"

#include "quarn/io/ReaderFactory.h"
#include "shared/acl/CacheStorage.h"
#include "shared/io/acl/ACLJSON.h"

namespace zrb::acl {
namespace {

// The name given to the try helpers for this object.
constexpr char kObjectName[] = "ACL";

}  // namespace

const quarn::io::StorageObjectIdentifier aclCacheIdentifier("cfg", "quarn_gw_acl_cache");
const quarn::io::StorageObjectIdentifier aclWithPartialUpdatesCacheIdentifier(
    "cfg", "quarn_gw_acl_with_partial_updates_cache");

void saveCachedACL(const std::shared_ptr<quarn::core::ISecurityContext>& context,
                   const std::shared_ptr<ACL>& acl) {
  detail::requireContext(context);
  if (!acl) {
    throw exception::IllegalArgumentException("ACL object is null");
  }
  detail::storeCacheObject(context, aclCacheIdentifier, detail::textBytes(io::aclToText(acl)));
}

bool trySaveCachedACL(const std::shared_ptr<quarn::core::ISecurityContext>& context,
                      const std::shared_ptr<ACL>& acl) {
  return detail::trySave(kObjectName, [&] { saveCachedACL(context, acl); });
}

std::shared_ptr<ACL> loadCachedACL(const std::shared_ptr<quarn::core::ISecurityContext>& context) {
  detail::requireContext(context);
  const std::optional<quarn::base::SecureBytes> bytes =
      detail::loadCacheObject(context, aclCacheIdentifier);
  if (!bytes) {
    // A missing cache object is not an error; the caller gets an empty pointer.
    return nullptr;
  }
  return aclFromBytes(*bytes);
}

std::shared_ptr<ACL> tryLoadCachedACL(
    const std::shared_ptr<quarn::core::ISecurityContext>& context) {
  return detail::tryLoad(kObjectName, [&] { return loadCachedACL(context); });
}

void importACLResponse(const std::shared_ptr<quarn::core::ISecurityContext>& context,
                       const std::shared_ptr<quarn::io::IReader>& reader) {
  detail::requireContext(context);
  if (!reader) {
    throw exception::IllegalArgumentException("reader is null");
  }
  const quarn::base::SecureBytes bytes = reader->readAll();
  // Only proves that the bytes are acceptable; what is stored is the bytes themselves.
  aclFromBytes(bytes);
  // The store happens only after the parse above, so a file that is not an ACL raises before the
  // old object is touched.
  detail::storeCacheObject(context, aclCacheIdentifier, bytes);
}

void importACLResponseFile(const std::shared_ptr<quarn::core::ISecurityContext>& context,
                           const std::string& path) {
  detail::requireContext(context);
  // The context is checked before the file is opened, so a null context is reported even when the
  // file is missing.
  importACLResponse(context, quarn::io::ReaderFactory::createFileReader(path));
}

std::shared_ptr<ACL> aclFromBytes(const quarn::base::SecureBytes& bytes) {
  // Each byte becomes one char with no decoding, so the parser sees exactly the stored bytes.
  return io::aclFromText(std::string(bytes.begin(), bytes.end()));
}

}  // namespace zrb::acl
