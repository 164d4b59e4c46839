#pragma once
// Sealed objects in a map: the backend of a volatile security context. Thread-safe.

#include <map>
#include <mutex>

#include "quarn/secureio/storage/IObjectBackend.h"

namespace quarn::secureio::storage {

class MemoryObjectBackend final : public IObjectBackend {
 public:
  void write(const std::string& name, const std::vector<unsigned char>& bytes) override;
  std::optional<std::vector<unsigned char>> read(const std::string& name) override;
  void removeStaleLeftovers() override {}

 private:
  std::mutex mutex_;
  // Guarded by mutex_.
  std::map<std::string, std::vector<unsigned char>> objects_;
};

}  // namespace quarn::secureio::storage
