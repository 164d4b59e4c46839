/*
 * Records, for each path a run is about to write, either the file's previous text or the fact that
 * it was absent. On destruction without keep(), it walks these records newest first and puts every
 * file back.
 */
#include "configurator/WrittenFiles.h"

#include <exception>

#include "quarn/io/FilesystemUtil.h"
#include "quarn/io/WriterFactory.h"
#include "quarn/logging/Logger.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::configurator {

using quarn::logging::Logger;

WrittenFiles::~WrittenFiles() {
  // Runs only when keep() was never called, for example when an exception unwinds the run.
  if (!kept) undo();
}

void WrittenFiles::aboutToWrite(const std::string& path) {
  Entry entry{path, std::nullopt};
  // Read before the write, so the saved text is the file's state before this run touched it.
  if (quarn::io::FilesystemUtil::exists(path)) entry.previous = io::QuarnUtil::readFileText(path);
  entries.push_back(std::move(entry));
}

void WrittenFiles::keep() { kept = true; }

void WrittenFiles::undo() noexcept {
  // Latest first, so that a file written twice ends as it was before the first write.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    try {
      // For a file written twice from absent, the entries are "absent" and then the first write's
      // text. Undo restores that text and then removes the file.
      if (!entry->previous) {
        quarn::io::FilesystemUtil::removeFile(entry->path);
        Logger::logFormattedMessage(Logger::kInfo, "Removed %s", entry->path.c_str());
        continue;
      }
      const auto writer = quarn::io::WriterFactory::createFileWriter(
          entry->path, quarn::io::WriterFactory::FileMode::kOwnerOnly);
      writer->write(reinterpret_cast<const unsigned char*>(entry->previous->data()),
                    entry->previous->size());
      writer->close();
      Logger::logFormattedMessage(Logger::kInfo, "Restored %s", entry->path.c_str());
    } catch (const std::exception& e) {
      // A failed restore is logged and the remaining entries are still undone; nothing escapes the
      // destructor.
      Logger::logFormattedMessage(Logger::kError, "Cannot undo the write of %s: %s",
                                  entry->path.c_str(), e.what());
    }
  }
}

}  // namespace zrb::configurator
