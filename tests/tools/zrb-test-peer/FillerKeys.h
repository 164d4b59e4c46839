#pragma once
// Filler for an allowed key set: many distinct, valid P-256 public keys that no client holds, so
// that admission can be measured against a set as large as a real gateway's ACL. Stateless; any
// thread.

#include <cstddef>
#include <vector>

namespace zrb::testpeer {

// The DER SubjectPublicKeyInfo (uncompressed point) of `count` pairwise distinct P-256 keys whose
// private keys nobody holds. 50,000 take well under a second. Raises the layer's exceptions when
// key generation fails, and IllegalStateException should a derived key come out wrong.
std::vector<std::vector<unsigned char>> generateFillerKeyEncodings(std::size_t count);

}  // namespace zrb::testpeer
