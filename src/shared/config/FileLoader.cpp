#include "shared/config/FileLoader.h"

#include "quarn/io/ReaderFactory.h"

namespace zrb::config {

quarn::base::SecureBytes readWholeFile(const std::string& path) {
  const auto reader = quarn::io::ReaderFactory::createFileReader(path);
  return reader->readAll();
}

}  // namespace zrb::config
