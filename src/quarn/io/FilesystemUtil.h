#pragma once
// File-system tests and directory creation. Stateless; any thread.

#include <string>

namespace quarn::io {

class FilesystemUtil {
 public:
  // False also when the path cannot be examined.
  static bool exists(const std::string& path);
  static bool isDirectory(const std::string& path);
  static bool isRegularFile(const std::string& path);
  // Creates one directory (its parent must exist). Raises IOException when it cannot be created,
  // also when the path exists already.
  static void createDirectory(const std::string& path, unsigned mode = 0755);
  // Removes a file; a missing file is no error. Raises IOException otherwise.
  static void removeFile(const std::string& path);
};

}  // namespace quarn::io
