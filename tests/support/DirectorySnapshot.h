#pragma once
// What "unchanged" means for a directory (a server state storage): every file and directory
// under it with its mode, size, modification time and bytes.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/ProgramRun.h"

namespace zrb::testing {

inline std::map<std::string, std::string> snapshotDirectory(const std::string& root) {
  std::map<std::string, std::string> result;
  if (!std::filesystem::exists(root)) return result;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat info {};
    ::stat(entry.path().c_str(), &info);
    std::string state = std::to_string(info.st_mode) + "/" + std::to_string(info.st_size) + "/" +
                        std::to_string(info.st_mtim.tv_sec) + "." +
                        std::to_string(info.st_mtim.tv_nsec);
    if (entry.is_regular_file()) state += "/" + readWhole(entry.path());
    result[entry.path().string()] = state;
  }
  return result;
}

}  // namespace zrb::testing
