#pragma once
// An exclusive claim on the server state storage directory for the life of one daemon, so that a
// second daemon started on the same storage fails at once instead of writing the same cache
// objects. The claim is an advisory lock on the directory itself (nothing is written into it);
// the system drops it when the process ends, however it ends.
//
// Ownership: one owner (the start-up sequence), released by the destructor. Threads: one.

#include <string>

namespace zrb::core {

class StorageDirectoryLock {
 public:
  // Makes the directory (mode 0700) when it is missing, so that the first start holds the claim
  // before it creates the storage. Raises zrb::exception::IllegalStateException when another
  // process holds the claim, quarn::exception::IOException when the directory cannot be made
  // or opened.
  explicit StorageDirectoryLock(const std::string& path);
  ~StorageDirectoryLock();
  StorageDirectoryLock(const StorageDirectoryLock&) = delete;
  StorageDirectoryLock& operator=(const StorageDirectoryLock&) = delete;

 private:
  int descriptor_ = -1;
};

}  // namespace zrb::core
