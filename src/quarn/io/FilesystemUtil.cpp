/*
 * Thin wrappers over stat, mkdir and unlink, plus a path join done purely as text.
 */
#include "quarn/io/FilesystemUtil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/IoError.h"

namespace quarn::io {

// stat follows symbolic links, so a link to a missing target counts as absent here and in the two
// checks below.
bool FilesystemUtil::exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool FilesystemUtil::isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FilesystemUtil::isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void FilesystemUtil::createDirectory(const std::string& path, unsigned mode) {
  // mkdir applies the process umask to mode.
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    // A missing parent is not a missing file the caller asked for: plain IOException.
    throw exception::IOException(detail::describeIoError("Cannot create directory", path, errno));
  }
}

void FilesystemUtil::removeFile(const std::string& path) {
  // ENOENT is ignored, so removing an absent file succeeds. Any other errno, such as a permission
  // failure, raises.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw exception::IOException(detail::describeIoError("Cannot remove file", path, errno));
  }
}

std::string FilesystemUtil::joinPath(const std::string& directory, const std::string& name) {
  // Examples: ('a','b') and ('a/','b') give 'a/b', ('','b') gives 'b', ('a','/b') gives '/b', and
  // ('a','') gives 'a/'.
  if (directory.empty() || (!name.empty() && name.front() == '/')) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

}  // namespace quarn::io
