/*
 * Keeps sealed objects as owner-only files in the object directory and clears old temporary files.
 * write refuses in read-only mode and otherwise hands the bytes to a file writer, then closes it.
 * read turns a missing file into no result. removeStaleLeftovers deletes regular files with
 * temporary names, once they are at least kStaleTemporaryAge old, from the swept directories and
 * the object directory. Members are fixed at construction, so the methods share no mutable state.
 */
#include "quarn/secureio/storage/DirectoryObjectBackend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/ReaderFactory.h"
#include "quarn/io/WriterFactory.h"

namespace quarn::secureio::storage {

DirectoryObjectBackend::DirectoryObjectBackend(std::string objectDirectory,
                                               std::vector<std::string> sweptDirectories,
                                               Access access)
    : objectDirectory_(std::move(objectDirectory)),
      sweptDirectories_(std::move(sweptDirectories)),
      access_(access) {}

void DirectoryObjectBackend::write(const std::string& name,
                                   const std::vector<unsigned char>& bytes) {
  if (access_ == Access::kReadOnly) {
    throw exception::IOException("The storage in '" + objectDirectory_ +
                                 "' is open read-only: nothing can be written");
  }
  const auto writer = io::WriterFactory::createFileWriter(objectDirectory_ + "/" + name,
                                                          io::WriterFactory::FileMode::kOwnerOnly);
  writer->write(bytes.data(), bytes.size());
  writer->close();
}

std::optional<std::vector<unsigned char>> DirectoryObjectBackend::read(const std::string& name) {
  std::shared_ptr<io::IReader> reader;
  try {
    reader = io::ReaderFactory::createFileReader(objectDirectory_ + "/" + name);
  } catch (const exception::FileNotFoundException&) {
    return std::nullopt;
  }
  const base::SecureBytes bytes = reader->readAll();
  // The bytes are sealed, so they need no wiping; the caller's buffer is a plain vector.
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

bool DirectoryObjectBackend::isTemporaryName(const std::string& name) {
  // Example: ".abc.tmp-1" matches, but "abc.tmp-1" has no leading dot and does not; object names
  // are hexadecimal digests and never start with a dot.
  return name.size() > 1 && name[0] == '.' && name.find(".tmp-") != std::string::npos;
}

void DirectoryObjectBackend::removeStaleLeftovers() {
  if (access_ == Access::kReadOnly) return;
  const auto now = std::chrono::system_clock::now();
  // A copy, so the object directory can be added without touching the const member.
  std::vector<std::string> directories = sweptDirectories_;
  directories.push_back(objectDirectory_);
  for (const auto& directory : directories) {
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    // A directory that cannot be listed is skipped without reporting anything.
    if (error) continue;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
      if (error) break;
      const std::string name = entries->path().filename().string();
      if (!isTemporaryName(name)) continue;
      const std::string path = entries->path().string();
      struct stat info {};
      // lstat does not follow symbolic links, so links and other non-regular entries are left
      // alone.
      if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      // Uses whole seconds only; against a 60-second age the lost fraction does not matter.
      const auto modified = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
      // Best effort: a leftover that cannot be removed now is still never read.
      if (now - modified >= kStaleTemporaryAge) ::unlink(path.c_str());
    }
  }
}

}  // namespace quarn::secureio::storage
