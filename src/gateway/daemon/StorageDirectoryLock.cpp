/*
 * Claims the state storage directory for one process: it makes the directory if missing, opens it
 * as a directory and takes a non-blocking exclusive flock on that descriptor. The claim lasts
 * until the destructor closes the descriptor.
 */
#include "gateway/daemon/StorageDirectoryLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "quarn/exception/Exceptions.h"
#include "shared/exception/IllegalStateException.h"

namespace zrb::core {

namespace {
// Reads errno when called, so errno from the failing call must still be intact at that point.
std::string describe(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}
}  // namespace

StorageDirectoryLock::StorageDirectoryLock(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw quarn::exception::IOException(
        describe("Cannot create server state storage directory", path));
  }
  // O_DIRECTORY and O_NOFOLLOW make a plain file or a symbolic link at the path fail here, even
  // after mkdir accepted it as EEXIST.
  descriptor_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor_ < 0) {
    throw quarn::exception::IOException(
        describe("Cannot open server state storage directory", path));
  }
  if (::flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
    // close may overwrite errno, so the flock error is saved and put back before describe reads
    // it.
    const int error = errno;
    ::close(descriptor_);
    descriptor_ = -1;
    if (error == EWOULDBLOCK) {
      throw exception::IllegalStateException("Server state storage " + path +
                                             " is in use by another process");
    }
    errno = error;
    throw quarn::exception::IOException(describe("Cannot lock server state storage", path));
  }
}

StorageDirectoryLock::~StorageDirectoryLock() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace zrb::core
