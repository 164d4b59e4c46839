#pragma once
// Builds the layer's I/O exceptions from an errno value: the message names the path and the OS
// error, never file contents. Internal to quarn/io.

#include <cerrno>
#include <string>
#include <system_error>

#include "quarn/exception/Exceptions.h"

namespace quarn::io::detail {

inline std::string describeIoError(const std::string& what, const std::string& path, int error) {
  return what + " '" + path + "': " + std::generic_category().message(error);
}

// FileNotFoundException for ENOENT, IOException otherwise.
[[noreturn]] inline void throwIoError(const std::string& what, const std::string& path, int error) {
  if (error == ENOENT) throw exception::FileNotFoundException(describeIoError(what, path, error));
  throw exception::IOException(describeIoError(what, path, error));
}

}  // namespace quarn::io::detail
