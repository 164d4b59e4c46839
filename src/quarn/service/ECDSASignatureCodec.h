#pragma once
// Converts ECDSA signatures between OpenSSL's DER ECDSA-Sig-Value and the fixed-length r||s form
// that JWS uses (RFC 7518 3.4). Stateless; any thread. Internal to the signed JSON service.

#include <cstddef>
#include <vector>

namespace quarn::service {

class ECDSASignatureCodec {
 public:
  // r||s with each coordinate left-padded to `coordinateSize` bytes. Raises CryptoException for
  // DER that is not one ECDSA-Sig-Value or a coordinate longer than `coordinateSize`.
  static std::vector<unsigned char> toFixed(const std::vector<unsigned char>& der,
                                            std::size_t coordinateSize);
  // DER ECDSA-Sig-Value for r||s. Raises CryptoException unless `fixed` is exactly
  // 2 * coordinateSize bytes long.
  static std::vector<unsigned char> toDER(const unsigned char* fixed, std::size_t size,
                                          std::size_t coordinateSize);
};

}  // namespace quarn::service
