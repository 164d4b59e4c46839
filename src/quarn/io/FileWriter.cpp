#include "quarn/io/FileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/IoError.h"
#include "quarn/io/RandomUtil.h"

namespace quarn::io {

namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;
// Writes at least this large bypass the buffer.
constexpr std::size_t kDirectWriteBytes = 16 * 1024;
// Name collisions need a random suffix to repeat; a few attempts are plenty.
constexpr int kCreateAttempts = 16;
constexpr std::size_t kSuffixBytes = 6;
// Keeps the temporary name within NAME_MAX even for a target name near the limit.
constexpr std::size_t kMaxBaseNameInTemporary = 200;

std::string directoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string temporaryPathFor(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.size() > kMaxBaseNameInTemporary) base.resize(kMaxBaseNameInTemporary);
  unsigned char random[kSuffixBytes];
  RandomUtil::fillRandom(random, sizeof random);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string suffix;
  for (const unsigned char byte : random) {
    suffix.push_back(kHex[byte >> 4]);
    suffix.push_back(kHex[byte & 0xf]);
  }
  return prefix + "." + base + ".tmp-" + suffix;
}

void fsyncDirectory(const std::string& directory, const std::string& path) {
  int fd;
  do {
    fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) detail::throwIoError("Cannot open the directory to sync file", path, errno);
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  const int error = errno;
  ::close(fd);
  // Some file systems cannot sync directories; the rename itself has happened.
  if (result != 0 && error != EINVAL && error != ENOTSUP) {
    detail::throwIoError("Cannot sync the directory of file", path, error);
  }
}

}  // namespace

FileWriter::FileWriter(std::string path, WriterFactory::FileMode mode) : path_(std::move(path)) {
  if (path_.empty() || path_.back() == '/') {
    throw exception::IOException("Cannot write file '" + path_ + "': not a file name");
  }
  // kDefault keeps the permission bits of the file it replaces; a new file gets 0644 through
  // open(), so the kernel applies the umask for us without touching the process-wide value.
  mode_t createMode = 0600;
  bool setExactMode = true;
  mode_t exactMode = 0600;
  if (mode == WriterFactory::FileMode::kDefault) {
    struct stat old {};
    if (::stat(path_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
      exactMode = old.st_mode & 07777;
    } else {
      createMode = 0644;
      setExactMode = false;
    }
  }
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    temporaryPath_ = temporaryPathFor(path_);
    do {
      fd_ = ::open(temporaryPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ >= 0 || errno != EEXIST) break;
  }
  if (fd_ < 0) {
    throw exception::IOException(
        detail::describeIoError("Cannot create a temporary file for", path_, errno));
  }
  // fchmod ignores the umask, so kOwnerOnly is exactly 0600 whatever the process set.
  if (setExactMode && ::fchmod(fd_, exactMode) != 0) {
    const int error = errno;
    discardTemporaryFile();
    throw exception::IOException(
        detail::describeIoError("Cannot set the mode of the temporary file for", path_, error));
  }
}

FileWriter::~FileWriter() {
  if (state_ == State::kOpen) discardTemporaryFile();
}

void FileWriter::discardTemporaryFile() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
  buffer_.clear();
  state_ = State::kFailed;
}

void FileWriter::fail(const char* what, int error) {
  discardTemporaryFile();
  throw exception::IOException(detail::describeIoError(what, path_, error));
}

void FileWriter::writeFully(const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("Cannot write file", errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void FileWriter::flushBuffer() {
  if (buffer_.empty()) return;
  writeFully(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void FileWriter::write(const unsigned char* data, std::size_t size) {
  if (state_ == State::kCommitted) {
    throw exception::IllegalStateException("Write to closed file '" + path_ + "'");
  }
  if (state_ == State::kFailed) {
    throw exception::IOException("Cannot write file '" + path_ + "': an earlier write failed");
  }
  if (size == 0) return;
  if (buffer_.size() + size > kBufferBytes) flushBuffer();
  if (size >= kDirectWriteBytes) {
    writeFully(data, size);
    return;
  }
  if (buffer_.capacity() < kBufferBytes) buffer_.reserve(kBufferBytes);
  buffer_.insert(buffer_.end(), data, data + size);
}

void FileWriter::close() {
  if (state_ == State::kCommitted) return;
  if (state_ == State::kFailed) {
    throw exception::IOException("Cannot write file '" + path_ + "': an earlier step failed");
  }
  flushBuffer();
  int result;
  do {
    result = ::fsync(fd_);
  } while (result != 0 && errno == EINTR);
  if (result != 0) fail("Cannot sync file", errno);
  const int fd = fd_;
  fd_ = -1;
  // close() can report a delayed write error (NFS); it must not be retried after EINTR.
  if (::close(fd) != 0 && errno != EINTR) fail("Cannot close file", errno);
  if (::rename(temporaryPath_.c_str(), path_.c_str()) != 0) fail("Cannot replace file", errno);
  // From here the target holds the new bytes; only its durability is left to confirm.
  state_ = State::kCommitted;
  fsyncDirectory(directoryOf(path_), path_);
}

}  // namespace quarn::io
