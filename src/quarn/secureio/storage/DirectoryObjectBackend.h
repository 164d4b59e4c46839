#pragma once
// Sealed objects as files (mode 0600) in a directory: the backend of a directory security
// context. Each write goes to a fresh temporary file beside the target (O_EXCL, 0600), is
// synced, renamed over the target, and the directory is synced (quarn::io::FileWriter), so a
// crash leaves the old or the new object. Temporary files that a crash left behind are never
// read (their names are no object names) and are removed once they are old enough that no live
// writer can still own them. Thread-safe: concurrent writes of one object end with one of them.
//
// A read-only backend (for tools that only look at a storage) never writes, removes or creates
// anything: its writes raise IOException and it leaves leftovers where they are.

#include <chrono>

#include "quarn/secureio/storage/IObjectBackend.h"

namespace quarn::secureio::storage {

class DirectoryObjectBackend final : public IObjectBackend {
 public:
  // A write takes milliseconds; a temporary file untouched for this long belongs to no one.
  static constexpr std::chrono::seconds kStaleTemporaryAge{60};

  // `objectDirectory` must exist. `sweptDirectories` are searched for stale temporary files
  // too (the context's own directory, where "context.json" is replaced).
  enum class Access { kReadWrite, kReadOnly };

  DirectoryObjectBackend(std::string objectDirectory, std::vector<std::string> sweptDirectories,
                         Access access = Access::kReadWrite);

  void write(const std::string& name, const std::vector<unsigned char>& bytes) override;
  std::optional<std::vector<unsigned char>> read(const std::string& name) override;
  void removeStaleLeftovers() override;

  // True for the names quarn::io::FileWriter gives its temporary files.
  static bool isTemporaryName(const std::string& name);

 private:
  const std::string objectDirectory_;
  const std::vector<std::string> sweptDirectories_;
  const Access access_;
};

}  // namespace quarn::secureio::storage
