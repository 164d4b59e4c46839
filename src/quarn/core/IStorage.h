#pragma once
// The storage of a security context: on disk for a directory context, in memory for a volatile
// one. Owned by the context and handed out as a shared pointer; thread-safe.

#include <memory>

#include "quarn/core/IObjectStorage.h"

namespace quarn::core {

class IStorage {
 public:
  virtual ~IStorage() = default;
  virtual std::shared_ptr<IObjectStorage> getObjectStorage() const = 0;
  // False for a directory context, true for one that lives in memory only.
  virtual bool isVolatile() const = 0;
};

}  // namespace quarn::core
