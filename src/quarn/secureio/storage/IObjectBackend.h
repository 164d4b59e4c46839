#pragma once
// Where a storage keeps its sealed objects: files in a directory, or a map in memory. Names are
// the storage's own (hexadecimal digests), never outside text. Internal to the storage;
// implementations are thread-safe.

#include <optional>
#include <string>
#include <vector>

namespace quarn::secureio::storage {

class IObjectBackend {
 public:
  virtual ~IObjectBackend() = default;

  // Replaces the named object as a whole: afterwards, and after a crash at any point, a read
  // gives either the old bytes or the new ones. Raises IOException on failure.
  virtual void write(const std::string& name, const std::vector<unsigned char>& bytes) = 0;

  // The named object's bytes, or nothing when there is no such object. Raises IOException when
  // it exists but cannot be read.
  virtual std::optional<std::vector<unsigned char>> read(const std::string& name) = 0;

  // Called once the context has opened: a chance to clear what an interrupted write left.
  virtual void removeStaleLeftovers() = 0;
};

}  // namespace quarn::secureio::storage
