#pragma once
// Internal to the platform layer: a strict reading of the DER SubjectPublicKeyInfo of an EC key
// on one of the named curves the layer accepts, done by hand because OpenSSL's decoder costs
// far more than the structure needs when thousands of user keys only have to be recognised.
// It checks layout and lengths only; whether the point lies on the curve is OpenSSL's question
// when the key is first used. Stateless; any thread.

#include <cstddef>
#include <optional>

namespace quarn::core::detail {

struct NamedCurveKeyInfo {
  // OpenSSL's short name of the curve ("prime256v1", "brainpoolP384r1", ...).
  const char* curveName = nullptr;
  // Bytes of one field element, i.e. of one point coordinate.
  std::size_t fieldSize = 0;
};

// The curve of `data` when all of it is exactly
//   SEQUENCE { SEQUENCE { OID id-ecPublicKey, OID <accepted named curve> },
//              BIT STRING (no unused bits) { 04 X Y | 02 X | 03 X } }
// in minimal DER with coordinates of the curve's field size; nullopt for anything else (other
// key types, explicit or unknown parameters, other point forms, malformed DER, trailing bytes).
std::optional<NamedCurveKeyInfo> readNamedCurveKeyInfo(const unsigned char* data, std::size_t size);

}  // namespace quarn::core::detail
