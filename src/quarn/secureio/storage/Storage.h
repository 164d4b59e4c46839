#pragma once
// The storage of a security context: hands out its object storage. Owned by the context;
// thread-safe.

#include <memory>

#include "quarn/core/IStorage.h"

namespace quarn::secureio::storage {

class Storage final : public core::IStorage {
 public:
  Storage(std::shared_ptr<core::IObjectStorage> objectStorage, bool isVolatile)
      : objectStorage_(std::move(objectStorage)), volatile_(isVolatile) {}

  std::shared_ptr<core::IObjectStorage> getObjectStorage() const override { return objectStorage_; }
  bool isVolatile() const override { return volatile_; }

 private:
  // Shared with the stores, which keep their items in it.
  const std::shared_ptr<core::IObjectStorage> objectStorage_;
  const bool volatile_;
};

}  // namespace quarn::secureio::storage
