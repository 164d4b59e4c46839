#pragma once
// Creates and loads security contexts. Stateless; any thread.
//
// A directory security context is a directory (mode 0700) holding "context.json" (see
// storage/ContextDescriptor.h) and "objects/" (mode 0700) with one file (mode 0600) per object.
// A volatile security context is the same without files: it lives in memory and ends with the
// process. Contexts come back closed; `open` them with their password before use.

#include <memory>
#include <string>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/core/ISecurityContext.h"
#include "quarn/core/PasswordPolicy.h"

namespace quarn::secureio {

class SecurityContextFactory {
 public:
  static constexpr const char* kDescriptorFileName = "context.json";
  static constexpr const char* kObjectDirectoryName = "objects";

  // Creates a context in `path`: the directory is made when missing (its parent must exist);
  // an existing one is taken only when it is empty, owned by the effective user and not a
  // symbolic link, and is then restricted to mode 0700. Raises IllegalArgumentException when
  // the password breaks `policy`, IllegalStateException when the directory holds a context
  // already, IOException when the directory cannot be taken or the files cannot be made. An
  // interrupted creation leaves no context behind ("context.json" is written last) and at most
  // an empty "objects/", which a repeated creation takes.
  static std::shared_ptr<core::ISecurityContext> createDirectorySecurityContext(
      const std::string& path, const base::SecureBytes& password,
      const core::PasswordPolicy& policy);

  // The context in `path`, closed. Raises FileNotFoundException when there is none and
  // IOException when its description is damaged, or when the directory, "objects/" or
  // "context.json" belongs to another user or is writable by group or others (whoever can
  // write there can replace objects). Writes nothing.
  static std::shared_ptr<core::ISecurityContext> loadDirectorySecurityContext(
      const std::string& path);

  // The same context for looking only: opening it removes no leftovers of interrupted writes,
  // and every write through it raises IOException, so nothing in the directory is created,
  // removed or changed. Raises as loadDirectorySecurityContext does.
  static std::shared_ptr<core::ISecurityContext> loadDirectorySecurityContextReadOnly(
      const std::string& path);

  // True when `path` holds a context's description; false also when it cannot be examined.
  static bool checkContainsDirectorySecurityContext(const std::string& path);

  // A new context in memory, closed, protected by `password` like a directory context.
  // Raises IllegalArgumentException when the password breaks `policy`.
  static std::shared_ptr<core::ISecurityContext> createVolatileSecurityContext(
      const base::SecureBytes& password, const core::PasswordPolicy& policy);
};

}  // namespace quarn::secureio
