#pragma once
// Reads a whole file into a wiped buffer and hands its text to a parser. The configuration file
// holds passwords, so its bytes live only in secret-byte memory and only while the parser runs.
// Stateless; any thread.

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quarn/base/SafeByteAllocator.h"

namespace zrb::config {

// The file's whole content; platform failures (missing or unreadable file) pass through. A file
// readable by group or others gives a warning naming it and its mode.
quarn::base::SecureBytes readWholeFile(const std::string& path);

// What `parser` (callable with a std::string_view) returns for the file's content. The buffer is
// wiped and freed when the parser returns or raises; exceptions pass through unchanged.
template <typename Parser>
std::invoke_result_t<Parser, std::string_view> loadFileWithParser(const std::string& path,
                                                                  Parser&& parser) {
  const quarn::base::SecureBytes bytes = readWholeFile(path);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return std::forward<Parser>(parser)(text);
}

}  // namespace zrb::config
