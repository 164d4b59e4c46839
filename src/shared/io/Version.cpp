#include "shared/io/Version.h"

#include <string_view>

// The build may name its own source revision; a plain build reports the release's.
#ifndef ZRB_SOURCE_REVISION
#define ZRB_SOURCE_REVISION "f96461e8"
#endif

namespace zrb::io {

namespace {

constexpr int kMajor = 1;
constexpr int kMinor = 54;
constexpr int kPatch = 0;
constexpr std::string_view kSourceRevision = ZRB_SOURCE_REVISION;

// The version text promises eight lower-case hexadecimal digits; anything else must not build.
constexpr bool isRevision(std::string_view text) {
  if (text.size() != 8) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}
static_assert(isRevision(kSourceRevision),
              "ZRB_SOURCE_REVISION must be eight lower-case hexadecimal digits");

}  // namespace

std::string getVersionString() {
  return std::to_string(kMajor) + "." + std::to_string(kMinor) + "." + std::to_string(kPatch) +
         "-" + std::string(kSourceRevision);
}

}  // namespace zrb::io
