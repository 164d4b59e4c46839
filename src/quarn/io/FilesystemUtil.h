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

  // `name` inside `directory`, as text: the two joined by one "/" (none added when the directory
  // is empty or ends with one); an absolute `name` stands for itself. Nothing is made absolute,
  // normalised or looked up on disk.
  static std::string joinPath(const std::string& directory, const std::string& name);
};

}  // namespace quarn::io
