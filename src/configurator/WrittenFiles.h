#pragma once
// The files one provisioning run writes, so that a run that fails part-way leaves the files as
// they were before it: a file it created is removed, a file it replaced gets its old bytes back.
// Then the same command can simply be run again (the token file must not exist when a run
// starts). Only files that hold no secret before the run are restored (the token file never
// exists then). Undone when destroyed unless kept. One run, one thread.

#include <optional>
#include <string>
#include <vector>

namespace zrb::configurator {

class WrittenFiles {
 public:
  WrittenFiles() = default;
  ~WrittenFiles();
  WrittenFiles(const WrittenFiles&) = delete;
  WrittenFiles& operator=(const WrittenFiles&) = delete;

  // Call before writing `path`: remembers what it holds now (nothing, or its bytes).
  void aboutToWrite(const std::string& path);
  // The run succeeded: the files stay as written.
  void keep();

 private:
  struct Entry {
    std::string path;
    std::optional<std::string> previous;  // empty: the file did not exist
  };
  void undo() noexcept;

  std::vector<Entry> entries;
  bool kept = false;
};

}  // namespace zrb::configurator
