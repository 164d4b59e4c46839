/*
 * Reads and writes whole cache objects through the context's object storage. A save hands the
 * bytes to an in-memory reader that the storage consumes, and a load opens the object and reads it
 * to its end.
 */
#include "shared/acl/CacheStorage.h"

#include <utility>

#include "quarn/io/ReaderFactory.h"

namespace zrb::acl::detail {

void requireContext(const SecurityContextPtr& context) {
  if (!context) {
    throw exception::IllegalArgumentException("context is null");
  }
}

void storeCacheObject(const SecurityContextPtr& context,
                      const quarn::io::StorageObjectIdentifier& identifier,
                      quarn::base::SecureBytes bytes) {
  context->getStorage()->getObjectStorage()->store(
      identifier, quarn::io::ReaderFactory::createMemoryReader(std::move(bytes)));
}

std::optional<quarn::base::SecureBytes> loadCacheObject(
    const SecurityContextPtr& context, const quarn::io::StorageObjectIdentifier& identifier) {
  const std::shared_ptr<quarn::io::IReader> reader =
      context->getStorage()->getObjectStorage()->open(identifier);
  // A null reader from open means there is no such object; only in that case is the result empty
  // rather than a byte string.
  if (!reader) {
    return std::nullopt;
  }
  return reader->readAll();
}

// Copies each char of the text as one byte, with no terminator added.
quarn::base::SecureBytes textBytes(const std::string& text) {
  return quarn::base::SecureBytes(text.begin(), text.end());
}

}  // namespace zrb::acl::detail
