#pragma once
// The JWS algorithm that goes with an EC key's curve: its "alg" name, the digest it signs with and
// the length of one signature coordinate (r or s) in the fixed-length r||s form. The table is
// constant; any thread. Internal to the signed JSON service.

#include <openssl/types.h>

#include <cstddef>
#include <string_view>

namespace quarn::service {

class JWSAlgorithm {
 public:
  // The algorithm for the key's named curve. Raises CryptoException for a key that is not an EC
  // key on one of the supported curves.
  static const JWSAlgorithm& forKey(const EVP_PKEY* key);

  std::string_view name() const { return name_; }
  // OpenSSL digest name, as EVP_DigestSignInit_ex takes it.
  const char* digestName() const { return digestName_; }
  std::size_t coordinateSize() const { return coordinateSize_; }
  std::size_t signatureSize() const { return 2 * coordinateSize_; }

  constexpr JWSAlgorithm(int curveNid, std::string_view name, const char* digestName,
                         std::size_t coordinateSize)
      : curveNid_(curveNid),
        name_(name),
        digestName_(digestName),
        coordinateSize_(coordinateSize) {}

 private:
  int curveNid_;
  std::string_view name_;
  const char* digestName_;
  std::size_t coordinateSize_;
};

}  // namespace quarn::service
