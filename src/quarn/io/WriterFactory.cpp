/*
 * Builds writers: a FileWriter for a path and mode, or an empty MemoryWriter typed as
 * IMemoryWriter so its bytes stay readable.
 */
#include "quarn/io/WriterFactory.h"

#include "quarn/io/FileWriter.h"
#include "quarn/io/MemoryWriter.h"

namespace quarn::io {

std::shared_ptr<IWriter> WriterFactory::createFileWriter(const std::string& path, FileMode mode) {
  return std::make_shared<FileWriter>(path, mode);
}

std::shared_ptr<IMemoryWriter> WriterFactory::createMemoryWriter() {
  return std::make_shared<MemoryWriter>();
}

}  // namespace quarn::io
