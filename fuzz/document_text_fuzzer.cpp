// Feeds arbitrary text to the readers that see a peer's document first: the main-object-name
// extraction that routes a request, the error document, and a response document with nested
// members. Any input must end in a result or in one of the documented exceptions; a document whose
// reading failed must still print what it held before. Build with -fsanitize=fuzzer and link
// zrb_shared.

#include <boost/system/system_error.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quarn/logging/Logger.h"
#include "shared/exception/JSONParsingException.h"
#include "shared/exception/UnsupportedVersionException.h"
#include "shared/io/ExtractMainObjectName.h"
#include "shared/io/JSONErrorObject.h"
#include "shared/io/SystemInformationJSONResponse.h"

namespace {

template <typename Document>
void readDocument(const std::string& text) {
  Document document;
  const std::string before = document.toText();
  bool failed = false;
  try {
    document.fromText(text);
  } catch (const zrb::exception::JSONParsingException&) {
    failed = true;
  } catch (const zrb::exception::UnsupportedVersionException&) {
    failed = true;
  }
  // A failed read keeps the previous document; a successful one can always be printed.
  const std::string after = document.toText();
  if (failed && after != before) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    quarn::logging::Logger::setStandardErrorEnabled(false);
    return true;
  }();
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const std::string name = zrb::io::extractMainObjectName(text);
    (void)name;
  } catch (const zrb::exception::JSONParsingException&) {
  }
  readDocument<zrb::io::JSONErrorObject>(text);
  readDocument<zrb::io::SystemInformationJSONResponse>(text);
  // Reading the record back from a validated document must not fail.
  zrb::io::SystemInformationJSONResponse response;
  try {
    response.fromText(text);
  } catch (const zrb::exception::JSONParsingException&) {
    return 0;
  } catch (const zrb::exception::UnsupportedVersionException&) {
    return 0;
  }
  response.getSystemInformation();
  return 0;
}
