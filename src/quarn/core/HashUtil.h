#pragma once
// Message digests. Stateless; any thread.

#include <cstddef>
#include <string>
#include <vector>

namespace quarn::core {

class HashUtil {
 public:
  enum HashAlgorithm : int { kSHA1 = 0, kSHA224 = 1, kSHA256 = 2, kSHA384 = 3, kSHA512 = 4 };

  // Raises IllegalArgumentException for an unknown algorithm.
  static std::vector<unsigned char> hash(HashAlgorithm algorithm, const unsigned char* data,
                                         std::size_t size);
  // Lower-case hexadecimal digest: the form of every fingerprint.
  static std::string hexHash(HashAlgorithm algorithm, const unsigned char* data, std::size_t size);
  static std::string toHex(const unsigned char* data, std::size_t size);
};

}  // namespace quarn::core
