/*
 * Builds the immutable key set through two factories, each copying every encoding's bytes into a
 * std::string held by the hash set. The set is returned as const and is never changed afterwards.
 */
#include "quarn/secureio/tls/AllowedPublicKeySet.h"

namespace quarn::secureio {

std::shared_ptr<const AllowedPublicKeySet> AllowedPublicKeySet::create(
    const std::vector<std::shared_ptr<core::IAsymmetricPublicKey>>& keys) {
  // The constructor is private, so new is used here instead of make_shared.
  std::shared_ptr<AllowedPublicKeySet> set(new AllowedPublicKeySet());
  set->keys_.reserve(keys.size());
  for (const auto& key : keys) {
    if (key) {
      const auto& encoded = key->getEncoded();
      // The bytes are copied with their exact length, so zero bytes inside an encoding are kept.
      // contains compares through string_view without copying.
      set->keys_.emplace(reinterpret_cast<const char*>(encoded.data()), encoded.size());
    }
  }
  return set;
}

std::shared_ptr<const AllowedPublicKeySet> AllowedPublicKeySet::createFromEncodings(
    const std::vector<std::vector<unsigned char>>& encodings) {
  std::shared_ptr<AllowedPublicKeySet> set(new AllowedPublicKeySet());
  set->keys_.reserve(encodings.size());
  for (const auto& encoded : encodings) {
    set->keys_.emplace(reinterpret_cast<const char*>(encoded.data()), encoded.size());
  }
  return set;
}

}  // namespace quarn::secureio
