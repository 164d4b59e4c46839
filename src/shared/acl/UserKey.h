#pragma once
// The key of a company's user map: a public key together with its SHA-256 fingerprint, so that
// the map hashes the fingerprint and only compares whole keys when the fingerprints agree.
// Plain value type; safe to share once made.

#include <cstddef>
#include <string>

#include "shared/acl/PublicKeyPtr.h"

namespace zrb::acl {

struct UserKey {
  // Takes the key's fingerprint (hash algorithm 2); a null key gets the empty fingerprint.
  explicit UserKey(const PublicKeyPtr& publicKey);

  PublicKeyPtr publicKey;
  std::string fingerprint;
};

// A user key with its hash taken once, so that one lookup probes the maps of many companies
// without fingerprinting and hashing the key again for each of them.
struct PreparedUserKey {
  explicit PreparedUserKey(const PublicKeyPtr& publicKey);

  UserKey key;
  std::size_t hash;
};

// The standard string hash of the fingerprint.
struct UserKeyHash {
  using is_transparent = void;

  std::size_t operator()(const UserKey& key) const noexcept;
  std::size_t operator()(const PreparedUserKey& key) const noexcept { return key.hash; }
};

// Equal fingerprints, and either both keys null or both set and equal by the platform's test.
struct UserKeyEqual {
  using is_transparent = void;

  bool operator()(const UserKey& first, const UserKey& second) const;
  bool operator()(const PreparedUserKey& first, const UserKey& second) const {
    return (*this)(first.key, second);
  }
  bool operator()(const UserKey& first, const PreparedUserKey& second) const {
    return (*this)(first, second.key);
  }
};

}  // namespace zrb::acl
