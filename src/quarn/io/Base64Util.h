#pragma once
// Base64 codecs. Stateless; any thread.
//   kStandard (0): RFC 4648 alphabet with padding. The decoder skips CR, LF, space and tab and
//                  rejects every other character outside the alphabet, misplaced padding and a
//                  truncated final group with IllegalArgumentException.
//   kUrlNoPadding (1): RFC 4648 URL-safe alphabet without padding, decoded strictly (no white
//                  space, no padding, no non-zero trailing bits).

#include <cstddef>
#include <string>
#include <string_view>

#include "quarn/base/SafeByteAllocator.h"

namespace quarn::io {

class Base64Util {
 public:
  enum EncodingType : int { kStandard = 0, kUrlNoPadding = 1 };

  static std::string encode(const unsigned char* data, std::size_t size, int type = kStandard);
  // Any contiguous byte container (std::string, SecureBytes, std::vector<unsigned char>).
  template <typename Bytes>
  requires requires(const Bytes& b) {
    b.data();
    b.size();
  }
  static std::string encode(const Bytes& bytes, int type = kStandard) {
    return encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), type);
  }
  static base::SecureBytes decode(std::string_view text, int type = kStandard);
};

}  // namespace quarn::io
