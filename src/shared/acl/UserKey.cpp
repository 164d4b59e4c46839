/*
 * Builds the keys of the company user maps. The fingerprint is taken once per key, the hash is the
 * fingerprint's string hash, and whole keys are compared only when the fingerprints match.
 */
#include "shared/acl/UserKey.h"

#include <functional>

#include "quarn/core/IAsymmetricPublicKey.h"

namespace zrb::acl {
namespace {

// Users are found by this fingerprint everywhere (also in the key utilities' warnings).
constexpr auto kUserFingerprintAlgorithm = quarn::core::HashUtil::kSHA256;

}  // namespace

UserKey::UserKey(const PublicKeyPtr& publicKey)
    : publicKey(publicKey),
      fingerprint(publicKey ? publicKey->getFingerprint(kUserFingerprintAlgorithm)
                            : std::string()) {}

// key is declared before hash, so key and its fingerprint are built first and the hash is taken
// from them.
PreparedUserKey::PreparedUserKey(const PublicKeyPtr& publicKey)
    : key(publicKey), hash(UserKeyHash()(key)) {}

std::size_t UserKeyHash::operator()(const UserKey& key) const noexcept {
  return std::hash<std::string>()(key.fingerprint);
}

bool UserKeyEqual::operator()(const UserKey& first, const UserKey& second) const {
  if (first.fingerprint != second.fingerprint) {
    return false;
  }
  // This avoids dereferencing a null key: with equal fingerprints, a null side matches only
  // another null side.
  if (!first.publicKey || !second.publicKey) {
    return !first.publicKey && !second.publicKey;
  }
  return first.publicKey->equals(*second.publicKey);
}

}  // namespace zrb::acl
