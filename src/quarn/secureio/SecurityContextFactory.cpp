#include "quarn/secureio/SecurityContextFactory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "quarn/core/HashUtil.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/FilesystemUtil.h"
#include "quarn/io/RandomUtil.h"
#include "quarn/io/ReaderFactory.h"
#include "quarn/secureio/storage/DirectoryObjectBackend.h"
#include "quarn/secureio/storage/MemoryObjectBackend.h"
#include "quarn/secureio/storage/SecurityContext.h"

namespace quarn::secureio {

namespace {

constexpr mode_t kDirectoryMode = 0700;
constexpr mode_t kFileMode = 0600;

std::string describeError(const std::string& what, const std::string& path, int error) {
  return what + " '" + path + "': " + std::generic_category().message(error);
}

[[noreturn]] void throwIoError(const std::string& what, const std::string& path, int error) {
  if (error == ENOENT) throw exception::FileNotFoundException(describeError(what, path, error));
  throw exception::IOException(describeError(what, path, error));
}

std::string join(const std::string& directory, const char* name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// Makes `path` a directory of mode 0700, taking an existing directory as it is.
void ensurePrivateDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), kDirectoryMode) != 0 && errno != EEXIST) {
    throwIoError("Cannot create the security context directory", path, errno);
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    throwIoError("Cannot examine the security context directory", path, errno);
  }
  if (!S_ISDIR(info.st_mode)) {
    throw exception::IOException("Security context path '" + path + "' is not a directory");
  }
  // mkdir applies the umask; an existing directory may have been made more open (0755).
  if ((info.st_mode & 07777) != kDirectoryMode && ::chmod(path.c_str(), kDirectoryMode) != 0) {
    throwIoError("Cannot restrict the security context directory", path, errno);
  }
}

void syncDirectory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throwIoError("Cannot open the directory", path, errno);
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  // Some file systems cannot sync directories; the entry itself exists.
  if (result != 0 && error != EINVAL && error != ENOTSUP) {
    throwIoError("Cannot sync the directory", path, error);
  }
}

void writeFully(int fd, const std::string& bytes, const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      throwIoError("Cannot write", path, errno);
    }
    done += static_cast<std::size_t>(written);
  }
}

// Writes `text` as the file `name` in `directory` only when no such file exists: a temporary
// file is written and synced, then linked under the final name (link refuses an existing name,
// where rename would replace it), so two creators never both succeed and a crash leaves either
// no file or the whole file.
void createFileExclusively(const std::string& directory, const char* name,
                           const std::string& text) {
  const std::string target = join(directory, name);
  const base::SecureBytes random = io::RandomUtil::generateRandomBytes(6);
  const std::string temporary =
      join(directory, ".") + name + ".tmp-" + core::HashUtil::toHex(random.data(), random.size());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd < 0) throwIoError("Cannot create a temporary file for", target, errno);
  try {
    if (::fchmod(fd, kFileMode) != 0) throwIoError("Cannot set the mode of", target, errno);
    writeFully(fd, text, target);
    if (::fsync(fd) != 0) throwIoError("Cannot sync", target, errno);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  const bool closed = ::close(fd) == 0 || errno == EINTR;
  const int closeError = errno;
  if (!closed) {
    ::unlink(temporary.c_str());
    throwIoError("Cannot close", target, closeError);
  }
  if (::link(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    if (error == EEXIST) {
      throw exception::IllegalStateException("A security context exists already in '" + directory +
                                             "'");
    }
    throwIoError("Cannot create", target, error);
  }
  ::unlink(temporary.c_str());
  syncDirectory(directory);
}

std::shared_ptr<core::ISecurityContext> makeDirectoryContext(
    const std::string& path, storage::ContextDescriptor descriptor) {
  const std::string objects = join(path, SecurityContextFactory::kObjectDirectoryName);
  auto backend =
      std::make_shared<storage::DirectoryObjectBackend>(objects, std::vector<std::string>{path});
  return std::make_shared<storage::SecurityContext>(std::move(descriptor), std::move(backend),
                                                    false);
}

}  // namespace

std::shared_ptr<core::ISecurityContext> SecurityContextFactory::createDirectorySecurityContext(
    const std::string& path, const base::SecureBytes& password,
    const core::PasswordPolicy& policy) {
  if (path.empty()) {
    throw exception::IllegalArgumentException("Security context path cannot be empty");
  }
  policy.check(password);
  if (checkContainsDirectorySecurityContext(path)) {
    throw exception::IllegalStateException("A security context exists already in '" + path + "'");
  }
  ensurePrivateDirectory(path);
  const std::string objects = join(path, kObjectDirectoryName);
  ensurePrivateDirectory(objects);
  syncDirectory(path);

  base::SecureBytes key;
  storage::ContextDescriptor descriptor = storage::ContextDescriptor::create(password, key);
  createFileExclusively(path, kDescriptorFileName, descriptor.toJSON());
  return makeDirectoryContext(path, std::move(descriptor));
}

std::shared_ptr<core::ISecurityContext> SecurityContextFactory::loadDirectorySecurityContext(
    const std::string& path) {
  const std::string descriptorPath = join(path, kDescriptorFileName);
  if (!checkContainsDirectorySecurityContext(path)) {
    throw exception::FileNotFoundException("No security context in '" + path + "'");
  }
  const base::SecureBytes bytes = io::ReaderFactory::createFileReader(descriptorPath)->readAll();
  auto descriptor =
      storage::ContextDescriptor::fromJSON(std::string(bytes.begin(), bytes.end()), descriptorPath);
  const std::string objects = join(path, kObjectDirectoryName);
  if (!io::FilesystemUtil::isDirectory(objects)) {
    throw exception::IOException("Security context in '" + path + "' has no object directory");
  }
  return makeDirectoryContext(path, std::move(descriptor));
}

bool SecurityContextFactory::checkContainsDirectorySecurityContext(const std::string& path) {
  if (path.empty()) return false;
  return io::FilesystemUtil::isRegularFile(join(path, kDescriptorFileName));
}

std::shared_ptr<core::ISecurityContext> SecurityContextFactory::createVolatileSecurityContext(
    const base::SecureBytes& password, const core::PasswordPolicy& policy) {
  policy.check(password);
  base::SecureBytes key;
  storage::ContextDescriptor descriptor = storage::ContextDescriptor::create(password, key);
  return std::make_shared<storage::SecurityContext>(
      std::move(descriptor), std::make_shared<storage::MemoryObjectBackend>(), true);
}

}  // namespace quarn::secureio
