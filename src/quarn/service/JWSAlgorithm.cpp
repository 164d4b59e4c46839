#include "quarn/service/JWSAlgorithm.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <array>

#include "quarn/exception/Exceptions.h"

namespace quarn::service {
namespace {

// RFC 7518 3.4 for the NIST curves; the brainpool names are our own (no registered JWS name
// exists). P-521 coordinates are 66 bytes: ceil(521 / 8).
constexpr std::array kAlgorithms = {
    JWSAlgorithm(NID_X9_62_prime256v1, "ES256", "SHA256", 32),
    JWSAlgorithm(NID_secp384r1, "ES384", "SHA384", 48),
    JWSAlgorithm(NID_secp521r1, "ES512", "SHA512", 66),
    JWSAlgorithm(NID_brainpoolP256r1, "BP256R1", "SHA256", 32),
    JWSAlgorithm(NID_brainpoolP384r1, "BP384R1", "SHA384", 48),
    JWSAlgorithm(NID_brainpoolP512r1, "BP512R1", "SHA512", 64),
};

int curveNidOf(const EVP_PKEY* key) {
  if (key == nullptr || EVP_PKEY_is_a(key, "EC") != 1) {
    return NID_undef;
  }
  char groupName[80] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_group_name(key, groupName, sizeof groupName, &length) != 1) {
    return NID_undef;  // explicit curve parameters: no named curve, no JWS algorithm
  }
  // Providers report either the OpenSSL short name ("prime256v1") or the NIST one ("P-256").
  int nid = OBJ_sn2nid(groupName);
  if (nid == NID_undef) {
    nid = EC_curve_nist2nid(groupName);
  }
  return nid;
}

}  // namespace

const JWSAlgorithm& JWSAlgorithm::forKey(const EVP_PKEY* key) {
  const int nid = curveNidOf(key);
  for (const JWSAlgorithm& algorithm : kAlgorithms) {
    if (algorithm.curveNid_ == nid && nid != NID_undef) {
      return algorithm;
    }
  }
  throw exception::CryptoException("The key is not an EC key on a curve with a JWS algorithm");
}

}  // namespace quarn::service
