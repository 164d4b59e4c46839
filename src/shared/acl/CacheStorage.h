#pragma once
// What the ACL caches share: the objects they keep in a security context's object storage, and
// the non-raising wrappers that log a failure instead. Stateless; the storage itself is
// thread-safe, and the daemon never runs two saves at once.

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/core/ISecurityContext.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/StorageObjectIdentifier.h"
#include "quarn/logging/Logger.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/exception/JSONParsingException.h"
#include "shared/exception/UnsupportedVersionException.h"

namespace zrb::acl::detail {

using SecurityContextPtr = std::shared_ptr<quarn::core::ISecurityContext>;

// Raises zrb::exception::IllegalArgumentException "context is null".
void requireContext(const SecurityContextPtr& context);
// Replaces the object with exactly these bytes.
void storeCacheObject(const SecurityContextPtr& context,
                      const quarn::io::StorageObjectIdentifier& identifier,
                      quarn::base::SecureBytes bytes);
// All bytes of the object, or nothing when there is none.
std::optional<quarn::base::SecureBytes> loadCacheObject(
    const SecurityContextPtr& context, const quarn::io::StorageObjectIdentifier& identifier);
quarn::base::SecureBytes textBytes(const std::string& text);

// Runs `save`; true on success, false after logging what it raised, naming `objectName`.
template <typename Save>
bool trySave(const char* objectName, Save&& save) {
  using quarn::logging::Logger;
  try {
    save();
    return true;
  } catch (const exception::IllegalArgumentException& e) {
    Logger::logFormattedMessage(Logger::kError,
                                "IllegalArgumentException is thrown while trying to save %s: %s",
                                objectName, e.what());
  } catch (const quarn::exception::IOException& e) {
    Logger::logFormattedMessage(Logger::kError, "IOException is thrown while trying to save %s: %s",
                                objectName, e.what());
  } catch (const exception::UnsupportedVersionException& e) {
    Logger::logFormattedMessage(Logger::kError,
                                "UnsupportedVersionException is thrown while trying to save %s: %s",
                                objectName, e.what());
  } catch (const std::exception& e) {
    Logger::logFormattedMessage(Logger::kError, "Unexpected exception trying to save %s: %s",
                                objectName, e.what());
  }
  return false;
}

// Runs `load`; its result, or an empty pointer after logging what it raised.
template <typename Load>
auto tryLoad(const char* objectName, Load&& load) -> decltype(load()) {
  using quarn::logging::Logger;
  try {
    return load();
  } catch (const exception::JSONParsingException& e) {
    Logger::logFormattedMessage(Logger::kError,
                                "JSONParsingException is thrown while trying to load %s: %s",
                                objectName, e.what());
  } catch (const exception::IllegalArgumentException& e) {
    Logger::logFormattedMessage(Logger::kError,
                                "IllegalArgumentException is thrown while trying to load %s: %s",
                                objectName, e.what());
  } catch (const quarn::exception::IOException& e) {
    Logger::logFormattedMessage(Logger::kError, "IOException is thrown while trying to load %s: %s",
                                objectName, e.what());
  } catch (const std::exception& e) {
    Logger::logFormattedMessage(Logger::kError,
                                "Unexpected exception is thrown while trying to load %s: %s",
                                objectName, e.what());
  }
  return nullptr;
}

}  // namespace zrb::acl::detail
