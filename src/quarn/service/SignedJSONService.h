#pragma once
// Signs texts into, and verifies them out of, a JWS in the flattened JSON serialisation:
//   {"protected":B64URL({"alg":A,"sigt":T}),"payload":B64URL(text),"signature":B64URL(r||s)}
// where T is the signing time in milliseconds since the epoch and A follows the key's curve
// (ES256, ES384, ES512; BP256R1, BP384R1, BP512R1 for the brainpool curves). Stateless; any thread.

#include <memory>
#include <string>
#include <string_view>

#include "quarn/core/IAsymmetricPublicKey.h"
#include "quarn/core/IKeyPair.h"
#include "quarn/service/SignedJSONVerificationResult.h"

namespace quarn::service {

class SignedJSONService {
 public:
  // Raises IllegalArgumentException for a null key pair, CryptoException when signing fails.
  static std::string signJSON(const std::shared_ptr<core::IKeyPair>& keyPair,
                              std::string_view text);
  // Raises CryptoException on every failure: malformed envelope, an "alg" that does not match
  // the key, a bad signature. A null key raises IllegalArgumentException.
  static SignedJSONVerificationResult verifySignedJSON(
      const std::shared_ptr<core::IAsymmetricPublicKey>& key, std::string_view envelope);
  // There is no verification without a key: always raises IllegalStateException.
  static SignedJSONVerificationResult verifySignedJSON(std::string_view envelope);
};

}  // namespace quarn::service
