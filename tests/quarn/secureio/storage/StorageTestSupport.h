#pragma once
// Helpers of the security context tests: passwords as wiped bytes, objects as text, and the
// paths inside a directory context.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/core/ISecurityContext.h"
#include "quarn/io/ReaderFactory.h"
#include "quarn/io/StorageObjectIdentifier.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "quarn/secureio/storage/EncryptedObjectStorage.h"

namespace quarn::secureio::testing {

inline base::SecureBytes bytesOf(const std::string& text) {
  return base::SecureBytes(text.begin(), text.end());
}

inline void storeText(core::ISecurityContext& context, const io::StorageObjectIdentifier& id,
                      const std::string& text) {
  context.getStorage()->getObjectStorage()->store(
      id, io::ReaderFactory::createMemoryReader(bytesOf(text)));
}

// The object's bytes as text; "<none>" when there is no such object.
inline std::string readText(core::ISecurityContext& context,
                            const io::StorageObjectIdentifier& id) {
  const auto reader = context.getStorage()->getObjectStorage()->open(id);
  if (!reader) return "<none>";
  const base::SecureBytes bytes = reader->readAll();
  return std::string(bytes.begin(), bytes.end());
}

inline std::string objectPath(const std::string& contextDirectory,
                              const io::StorageObjectIdentifier& id) {
  return contextDirectory + "/" + SecurityContextFactory::kObjectDirectoryName + "/" +
         storage::EncryptedObjectStorage::objectName(id);
}

}  // namespace quarn::secureio::testing
