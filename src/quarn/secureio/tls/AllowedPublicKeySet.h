#pragma once
// The client keys a key-based TLS server admits: the DER SubjectPublicKeyInfo of each key, in a
// hash set built once and then shared, unchanged, by every handshake that uses it (an ACL with
// tens of thousands of keys must not be re-hashed per connection). Immutable after creation;
// shared freely between threads.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "quarn/core/IAsymmetricPublicKey.h"

namespace quarn::secureio {

class AllowedPublicKeySet {
 public:
  // Null keys are skipped; a key listed twice is kept once.
  static std::shared_ptr<const AllowedPublicKeySet> create(
      const std::vector<std::shared_ptr<core::IAsymmetricPublicKey>>& keys);
  // From DER SubjectPublicKeyInfo encodings (as IAsymmetricPublicKey::getEncoded gives them).
  static std::shared_ptr<const AllowedPublicKeySet> createFromEncodings(
      const std::vector<std::vector<unsigned char>>& encodings);

  // Whether `encoding` (DER SubjectPublicKeyInfo) is one of the allowed keys.
  bool contains(std::string_view encoding) const { return keys_.count(encoding) != 0; }
  std::size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>()(text);
    }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  };

  AllowedPublicKeySet() = default;

  std::unordered_set<std::string, Hash, Equal> keys_;
};

}  // namespace quarn::secureio
