/*
 * Creates, loads and probes security contexts kept in a directory, and creates contexts kept only
 * in memory. Creation takes an empty directory owned by the effective user, adds the object
 * subdirectory, narrows both to mode 0700, and then writes the description file under its final
 * name only if no such file exists. Loading checks the directory, the description and the object
 * directory for ownership and for group or other write access, parses the description, and builds
 * a SecurityContext over a DirectoryObjectBackend. The checks run on open descriptors held in
 * Descriptor; ENOENT becomes FileNotFoundException and other system errors become IOException.
 */
#include "quarn/secureio/SecurityContextFactory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "quarn/core/HashUtil.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/FilesystemUtil.h"
#include "quarn/io/RandomUtil.h"
#include "quarn/secureio/storage/DirectoryObjectBackend.h"
#include "quarn/secureio/storage/MemoryObjectBackend.h"
#include "quarn/secureio/storage/SecurityContext.h"

namespace quarn::secureio {

namespace {

constexpr mode_t kDirectoryMode = 0700;
constexpr mode_t kFileMode = 0600;

// Builds messages of the form: what, then the quoted path, then the system's text for the errno
// value.
std::string describeError(const std::string& what, const std::string& path, int error) {
  return what + " '" + path + "': " + std::generic_category().message(error);
}

[[noreturn]] void throwIoError(const std::string& what, const std::string& path, int error) {
  if (error == ENOENT) throw exception::FileNotFoundException(describeError(what, path, error));
  throw exception::IOException(describeError(what, path, error));
}

// Adds a '/' only when it is missing: "ctx" and "ctx/" both give "ctx/name", and an empty
// directory gives "/name".
std::string join(const std::string& directory, const char* name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// An open file descriptor, closed when it goes.
class Descriptor {
 public:
  // A negative value means no descriptor; a move leaves -1 behind, so exactly one object closes
  // each descriptor.
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Prints the permission and special bits as four octal digits, e.g. 0775 gives "0775"; eight chars
// leave room for the terminating NUL.
std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// fstat on the open descriptor describes the object actually opened, not whatever the path names
// by now.
struct stat statOf(const Descriptor& descriptor, const std::string& path) {
  struct stat info {};
  if (::fstat(descriptor.get(), &info) != 0) throwIoError("Cannot examine", path, errno);
  return info;
}

// Whoever else owns a part of the context, or may write to it, can replace or remove objects
// (sealing stops forged contents, not that).
void requireOwnedByUs(const struct stat& info, const std::string& path) {
  if (info.st_uid != ::geteuid()) {
    throw exception::IOException("Security context path '" + path + "' belongs to user " +
                                 std::to_string(info.st_uid));
  }
}

void requireNotWritableByOthers(const struct stat& info, const std::string& path) {
  requireOwnedByUs(info, path);
  // Mode 0755 passes, while 0775 or 0757 fails; read bits for group and others are not checked.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw exception::IOException("Security context path '" + path +
                                 "' is writable by group or others (mode " + octal(info.st_mode) +
                                 ")");
  }
}

// `name` in the directory `at`, opened as a directory; a symbolic link is refused, so that
// what is checked below is what the context is made in.
Descriptor openDirectoryNoFollow(int at, const char* name, const std::string& path) {
  // O_NOFOLLOW covers only the last component; on a link the open fails with ELOOP, on a
  // non-directory with ENOTDIR, and both give the same message.
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      throw exception::IOException("Security context path '" + path +
                                   "' is not a directory (links are not followed)");
    }
    throwIoError("Cannot open the security context directory", path, errno);
  }
  return Descriptor(fd);
}

// The names in the open directory, "." and ".." left out.
std::vector<std::string> entriesOf(const Descriptor& directory, const std::string& path) {
  // A second descriptor is opened because fdopendir takes over the one it is given and closedir
  // closes it, which would leave the Descriptor holding a closed number.
  const int fd = ::openat(directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throwIoError("Cannot read the directory", path, errno);
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const int error = errno;
    ::close(fd);
    throwIoError("Cannot read the directory", path, error);
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

// Makes `name` in `at` a directory (when missing) and takes it only when we own it and it
// holds nothing but `allowed` (the object directory an interrupted creation left behind).
// Later steps work on the open directory, so a link or directory swapped in after these
// checks changes nothing.
Descriptor takeEmptyDirectory(int at, const char* name, const std::string& path,
                              const char* allowed) {
  // EEXIST is accepted so a directory made beforehand can be taken; a file or link of that name
  // then fails in the open below.
  if (::mkdirat(at, name, kDirectoryMode) != 0 && errno != EEXIST) {
    throwIoError("Cannot create the security context directory", path, errno);
  }
  Descriptor directory = openDirectoryNoFollow(at, name, path);
  requireOwnedByUs(statOf(directory, path), path);
  // With `allowed` null, any entry is refused; with a name, only that single entry is tolerated,
  // so creation can resume after a crash between making the two directories.
  for (const std::string& entry : entriesOf(directory, path)) {
    if (allowed == nullptr || entry != allowed) {
      throw exception::IOException("Security context directory '" + path +
                                   "' is not empty (it holds '" + entry + "')");
    }
  }
  return directory;
}

// chmod runs only when the bits differ from 0700, so a directory that is already private is left
// alone.
void restrictToOwner(const Descriptor& directory, const std::string& path) {
  // mkdir applies the umask; an existing directory may have been made more open (0755).
  if ((statOf(directory, path).st_mode & 07777) != kDirectoryMode &&
      ::fchmod(directory.get(), kDirectoryMode) != 0) {
    throwIoError("Cannot restrict the security context directory", path, errno);
  }
}

void syncDirectory(const Descriptor& directory, const std::string& path) {
  // Some file systems cannot sync directories; the entry itself exists.
  if (::fsync(directory.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
    throwIoError("Cannot sync the directory", path, errno);
  }
}

// Loops because write may take only part of the bytes; an interrupted call is retried from where
// it stopped.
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
void createFileExclusively(const Descriptor& directory, const std::string& path, const char* name,
                           const std::string& text) {
  // The temporary name starts with '.' and carries the target's name and a random hex suffix, so
  // concurrent creators do not collide.
  const std::string target = join(path, name);
  const base::SecureBytes random = io::RandomUtil::generateRandomBytes(6);
  const std::string temporary =
      std::string(".") + name + ".tmp-" + core::HashUtil::toHex(random.data(), random.size());
  // O_EXCL together with O_NOFOLLOW makes the temporary always a new file, never an existing file
  // or the target of a link.
  const int fd = ::openat(directory.get(), temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0) throwIoError("Cannot create a temporary file for", target, errno);
  // Any failure before the link closes and removes the temporary, so only a finished, synced file
  // can ever get the final name.
  try {
    if (::fchmod(fd, kFileMode) != 0) throwIoError("Cannot set the mode of", target, errno);
    writeFully(fd, text, target);
    if (::fsync(fd) != 0) throwIoError("Cannot sync", target, errno);
  } catch (...) {
    ::close(fd);
    ::unlinkat(directory.get(), temporary.c_str(), 0);
    throw;
  }
  // EINTR from close is counted as closed, so the file is not thrown away for it; errno is saved
  // before unlinkat can overwrite it.
  const bool closed = ::close(fd) == 0 || errno == EINTR;
  const int closeError = errno;
  if (!closed) {
    ::unlinkat(directory.get(), temporary.c_str(), 0);
    throwIoError("Cannot close", target, closeError);
  }
  // A hard link to the final name: EEXIST means another creator won, reported with the same
  // IllegalStateException as the check at the start of creation.
  if (::linkat(directory.get(), temporary.c_str(), directory.get(), name, 0) != 0) {
    const int error = errno;
    ::unlinkat(directory.get(), temporary.c_str(), 0);
    if (error == EEXIST) {
      throw exception::IllegalStateException("A security context exists already in '" + path + "'");
    }
    throwIoError("Cannot create", target, error);
  }
  ::unlinkat(directory.get(), temporary.c_str(), 0);
  // The temporary name is gone by now and the file exists only under its final name; syncing the
  // directory makes that entry durable.
  syncDirectory(directory, path);
}

// The description's text, read through the open context directory after checking that nobody
// else can have written it.
std::string readDescription(const Descriptor& directory, const std::string& path) {
  const std::string descriptorPath = join(path, SecurityContextFactory::kDescriptorFileName);
  // The file is opened relative to the directory descriptor that was already checked; its own
  // type, owner and mode are then checked through its descriptor.
  const Descriptor file(
      ::openat(directory.get(), SecurityContextFactory::kDescriptorFileName, O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throwIoError("Cannot open", descriptorPath, errno);
  const struct stat info = statOf(file, descriptorPath);
  if (!S_ISREG(info.st_mode)) {
    throw exception::IOException("Security context description '" + descriptorPath +
                                 "' is not a file");
  }
  requireNotWritableByOthers(info, descriptorPath);
  // The description is small; anything beyond this is refused by its parser anyway.
  constexpr std::size_t kReadLimit = 128 * 1024;
  std::string text;
  char buffer[4096];
  // Reading stops once more than kReadLimit bytes are held, so at most kReadLimit plus one buffer
  // is kept, and a longer file reaches the parser cut short.
  while (text.size() <= kReadLimit) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throwIoError("Cannot read", descriptorPath, errno);
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

using Access = storage::DirectoryObjectBackend::Access;

// The last SecurityContext argument is false here and true for the volatile context below.
std::shared_ptr<core::ISecurityContext> makeDirectoryContext(const std::string& path,
                                                             storage::ContextDescriptor descriptor,
                                                             Access access = Access::kReadWrite) {
  const std::string objects = join(path, SecurityContextFactory::kObjectDirectoryName);
  auto backend = std::make_shared<storage::DirectoryObjectBackend>(
      objects, std::vector<std::string>{path}, access);
  return std::make_shared<storage::SecurityContext>(std::move(descriptor), std::move(backend),
                                                    false);
}

std::shared_ptr<core::ISecurityContext> loadDirectoryContext(const std::string& path,
                                                             Access access) {
  const std::string descriptorPath = join(path, SecurityContextFactory::kDescriptorFileName);
  // The existence probe goes by path and gives FileNotFoundException; every check after it works
  // on descriptors.
  if (!SecurityContextFactory::checkContainsDirectorySecurityContext(path)) {
    throw exception::FileNotFoundException("No security context in '" + path + "'");
  }
  // The path itself may be a link (an administrator's choice); what it leads to is checked.
  const Descriptor directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) throwIoError("Cannot open the security context directory", path, errno);
  // The directory must be ours and closed to group and other writes before its description is
  // read.
  requireNotWritableByOthers(statOf(directory, path), path);
  auto descriptor =
      storage::ContextDescriptor::fromJSON(readDescription(directory, path), descriptorPath);
  const std::string objects = join(path, SecurityContextFactory::kObjectDirectoryName);
  const int objectsFd = ::openat(directory.get(), SecurityContextFactory::kObjectDirectoryName,
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (objectsFd < 0) {
    throw exception::IOException("Security context in '" + path + "' has no object directory");
  }
  const Descriptor objectDirectory(objectsFd);
  requireNotWritableByOthers(statOf(objectDirectory, objects), objects);
  return makeDirectoryContext(path, std::move(descriptor), access);
}

}  // namespace

std::shared_ptr<core::ISecurityContext> SecurityContextFactory::createDirectorySecurityContext(
    const std::string& path, const base::SecureBytes& password,
    const core::PasswordPolicy& policy) {
  if (path.empty()) {
    throw exception::IllegalArgumentException("Security context path cannot be empty");
  }
  // The password is checked before anything touches the disk, so a weak password leaves no
  // directory behind.
  policy.check(password);
  // A context that is already present is refused up front; a racing creator is caught later, when
  // the description is linked.
  if (checkContainsDirectorySecurityContext(path)) {
    throw exception::IllegalStateException("A security context exists already in '" + path + "'");
  }
  const std::string objectsPath = join(path, kObjectDirectoryName);
  // The context directory may still hold the object directory from an interrupted creation; the
  // object directory itself must be empty.
  const Descriptor directory =
      takeEmptyDirectory(AT_FDCWD, path.c_str(), path, kObjectDirectoryName);
  const Descriptor objects =
      takeEmptyDirectory(directory.get(), kObjectDirectoryName, objectsPath, nullptr);
  // Modes are narrowed after both directories are taken, and the parent is synced so the object
  // directory's entry persists.
  restrictToOwner(directory, path);
  restrictToOwner(objects, objectsPath);
  syncDirectory(directory, path);

  base::SecureBytes key;
  storage::ContextDescriptor descriptor = storage::ContextDescriptor::create(password, key);
  // The description is written last, so checkContainsDirectorySecurityContext sees a context only
  // once it is complete.
  createFileExclusively(directory, path, kDescriptorFileName, descriptor.toJSON());
  return makeDirectoryContext(path, std::move(descriptor));
}

std::shared_ptr<core::ISecurityContext> SecurityContextFactory::loadDirectorySecurityContext(
    const std::string& path) {
  return loadDirectoryContext(path, Access::kReadWrite);
}

std::shared_ptr<core::ISecurityContext>
SecurityContextFactory::loadDirectorySecurityContextReadOnly(const std::string& path) {
  return loadDirectoryContext(path, Access::kReadOnly);
}

bool SecurityContextFactory::checkContainsDirectorySecurityContext(const std::string& path) {
  // An empty path is answered false at once, instead of probing "/" plus the descriptor name.
  if (path.empty()) return false;
  return io::FilesystemUtil::isRegularFile(join(path, kDescriptorFileName));
}

std::shared_ptr<core::ISecurityContext> SecurityContextFactory::createVolatileSecurityContext(
    const base::SecureBytes& password, const core::PasswordPolicy& policy) {
  // Uses the same password check and descriptor as the directory contexts, but the objects live in
  // a MemoryObjectBackend and nothing is written to disk.
  policy.check(password);
  base::SecureBytes key;
  storage::ContextDescriptor descriptor = storage::ContextDescriptor::create(password, key);
  return std::make_shared<storage::SecurityContext>(
      std::move(descriptor), std::make_shared<storage::MemoryObjectBackend>(), true);
}

}  // namespace quarn::secureio
