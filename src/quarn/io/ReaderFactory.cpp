/*
 * Builds readers behind IReader as shared pointers: a FileReader for a path, or a MemoryReader
 * taking the moved bytes.
 */
#include "quarn/io/ReaderFactory.h"

#include "quarn/io/FileReader.h"
#include "quarn/io/MemoryReader.h"

namespace quarn::io {

std::shared_ptr<IReader> ReaderFactory::createFileReader(const std::string& path) {
  return std::make_shared<FileReader>(path);
}

std::shared_ptr<IReader> ReaderFactory::createMemoryReader(base::SecureBytes bytes) {
  return std::make_shared<MemoryReader>(std::move(bytes));
}

}  // namespace quarn::io
