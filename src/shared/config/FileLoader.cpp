#include "shared/config/FileLoader.h"

#include <sys/stat.h>

#include "quarn/io/ReaderFactory.h"
#include "quarn/logging/Logger.h"

namespace zrb::config {

namespace {

// The configuration file holds passwords: anyone in its group, or anyone at all, who can read
// it has them. Reading goes on (the operator decides), but not silently.
void warnWhenReadableByOthers(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || (info.st_mode & (S_IRGRP | S_IROTH)) == 0) return;
  quarn::logging::Logger::logFormattedMessage(
      quarn::logging::Logger::kWarning,
      "configuration file %s holds passwords and is readable by group or others (mode %04o)",
      path.c_str(), static_cast<unsigned>(info.st_mode & 07777));
}

}  // namespace

quarn::base::SecureBytes readWholeFile(const std::string& path) {
  const auto reader = quarn::io::ReaderFactory::createFileReader(path);
  warnWhenReadableByOthers(path);
  return reader->readAll();
}

}  // namespace zrb::config
