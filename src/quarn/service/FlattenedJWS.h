#pragma once
// The JWS flattened JSON serialisation (RFC 7515 7.2.2) with ECDSA keys, below the meaning of any
// header member: signs a given protected header and payload, splits an envelope into its decoded
// parts, and checks a signature. What the header must contain is the caller's business
// (SignedJSONService). Stateless; any thread. Internal to the platform layer; tests use it to
// build validly signed envelopes with unusual headers.

#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/IAsymmetricPublicKey.h"
#include "quarn/core/IKeyPair.h"

namespace quarn::service {

class FlattenedJWS {
 public:
  // An envelope's members, base64url-decoded, and the bytes its signature covers.
  struct Parts {
    std::string protectedHeader;
    std::string payload;
    std::vector<unsigned char> signature;
    // ASCII(BASE64URL(protected) "." BASE64URL(payload)), as the envelope carried them.
    std::string signingInput;
  };

  // The "alg" name that goes with the key's curve. Raises CryptoException for a key on a curve
  // without one, IllegalArgumentException for a key that is not one of the layer's own.
  static std::string_view algorithmFor(const core::IKeyPair& keyPair);
  static std::string_view algorithmFor(const core::IAsymmetricPublicKey& key);

  // {"protected":…,"payload":…,"signature":…} with `protectedHeader` taken as is (the caller
  // makes it a JSON object naming the key's algorithm). Raises CryptoException when OpenSSL fails.
  static std::string sign(const core::IKeyPair& keyPair, std::string_view protectedHeader,
                          std::string_view payload);

  // Raises CryptoException for anything but a JSON object with exactly the three string members,
  // each strict base64url. Nesting deeper than 32 levels is rejected, not recursed into.
  static Parts parse(std::string_view envelope);

  // Raises CryptoException unless `parts.signature` is a valid fixed-length signature of
  // `parts.signingInput` by `key`, with the digest of the key's curve.
  static void verifySignature(const core::IAsymmetricPublicKey& key, const Parts& parts);
};

}  // namespace quarn::service
