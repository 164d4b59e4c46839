/*
 * Wraps a read-only descriptor that is opened in the constructor and closed in the destructor.
 * read retries interrupted system calls, and readAll builds on read to collect everything from the
 * current position to the end.
 */
#include "quarn/io/FileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quarn/io/IoError.h"

namespace quarn::io {

namespace {
// Read size when the file's size is unknown (pipes, /proc files).
constexpr std::size_t kReadChunkBytes = 64 * 1024;
}  // namespace

FileReader::FileReader(std::string path) : path_(std::move(path)) {
  do {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) detail::throwIoError("Cannot open file", path_, errno);
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    // errno is saved first because close may change it.
    const int error = errno;
    ::close(fd_);
    detail::throwIoError("Cannot examine file", path_, error);
  }
  // Opening a directory read-only succeeds, so it is rejected here. EISDIR is not ENOENT, so it
  // surfaces as a plain IOException.
  if (S_ISDIR(info.st_mode)) {
    ::close(fd_);
    detail::throwIoError("Cannot read file", path_, EISDIR);
  }
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t FileReader::read(unsigned char* buffer, std::size_t size) {
  if (size == 0) return 0;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) detail::throwIoError("Cannot read file", path_, errno);
  }
}

base::SecureBytes FileReader::readAll() {
  base::SecureBytes bytes;
  struct stat info {};
  std::size_t expected = 0;
  // The remaining size is used only for a regular file with a non-zero size. Pipes and files that
  // report size 0 fall back to a fixed chunk.
  if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position >= 0 && position < info.st_size) {
      expected = static_cast<std::size_t>(info.st_size - position);
    }
  }
  // One byte more than expected so that the end is seen without growing the buffer.
  bytes.resize(expected > 0 ? expected + 1 : kReadChunkBytes);
  std::size_t used = 0;
  for (;;) {
    // A full buffer doubles, so a file that grows while being read is still read whole. For
    // example, 1000 bytes left gives a 1001-byte buffer: one read returns 1000, then a read of 0
    // ends the loop without growing.
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    const std::size_t got = read(bytes.data() + used, bytes.size() - used);
    if (got == 0) break;
    used += got;
  }
  bytes.resize(used);
  return bytes;
}

}  // namespace quarn::io
