#include "quarn/core/OpenSSLPublicKey.h"

#include <openssl/core_names.h>
#include <openssl/objects.h>

#include <array>
#include <cstring>

#include "quarn/core/OpenSSLError.h"
#include "quarn/core/PemText.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::core {

namespace {

std::string utf8Parameter(EVP_PKEY* key, const char* name) {
  std::array<char, 80> buffer{};
  std::size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, name, buffer.data(), buffer.size(), &length) != 1) {
    detail::clearOpenSSLErrors();
    return {};
  }
  return std::string(buffer.data(), length);
}

// Decoding failed: tell a well-formed EC key on a named curve that OpenSSL knows, whose point
// is not on that curve (a key that fails the check), from bytes that are no usable key.
[[noreturn]] void throwDecodeFailure(const unsigned char* data, std::size_t size) {
  detail::clearOpenSSLErrors();
  const unsigned char* cursor = data;
  X509PubkeyPtr spki(d2i_X509_PUBKEY(nullptr, &cursor, static_cast<long>(size)));
  if (!spki || cursor != data + size) {
    detail::clearOpenSSLErrors();
    throw exception::IllegalArgumentException("bytes are no public key");
  }
  ASN1_OBJECT* algorithm = nullptr;
  X509_ALGOR* algorithmIdentifier = nullptr;
  X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, &algorithmIdentifier, spki.get());
  if (OBJ_obj2nid(algorithm) != NID_X9_62_id_ecPublicKey) {
    detail::clearOpenSSLErrors();
    throw exception::IllegalArgumentException("public key is not an EC key");
  }
  int parameterType = V_ASN1_UNDEF;
  const void* parameter = nullptr;
  X509_ALGOR_get0(nullptr, &parameterType, &parameter, algorithmIdentifier);
  if (parameterType == V_ASN1_OBJECT) {
    const int curve = OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(parameter));
    EcGroupPtr group(curve != NID_undef ? EC_GROUP_new_by_curve_name(curve) : nullptr);
    detail::clearOpenSSLErrors();
    if (group) {
      throw exception::CryptoException("EC public key point is not on its curve");
    }
    throw exception::IllegalArgumentException("EC public key names an unknown curve");
  }
  detail::clearOpenSSLErrors();
  throw exception::IllegalArgumentException("EC public key has unusable curve parameters");
}

}  // namespace

OpenSSLPublicKey::OpenSSLPublicKey(EvpPkeyPtr key, std::vector<unsigned char> encoded)
    : key_(std::move(key)),
      encoded_(std::move(encoded)),
      sha256Fingerprint_(HashUtil::hexHash(HashUtil::kSHA256, encoded_.data(), encoded_.size())) {
  if (!key_) throw exception::IllegalArgumentException("public key handle is null");
  isEC_ = EVP_PKEY_is_a(key_.get(), "EC") == 1;
  if (isEC_) {
    // OpenSSL reports the matching curve name even for explicit parameters; the encoding
    // parameter tells the two forms apart.
    explicitParameters_ =
        utf8Parameter(key_.get(), OSSL_PKEY_PARAM_EC_ENCODING) == OSSL_PKEY_EC_ENCODING_EXPLICIT;
    if (!explicitParameters_) curveName_ = utf8Parameter(key_.get(), OSSL_PKEY_PARAM_GROUP_NAME);
  }
}

std::shared_ptr<OpenSSLPublicKey> OpenSSLPublicKey::decode(const unsigned char* data,
                                                           std::size_t size, const char* keyType) {
  if (data == nullptr || size == 0) {
    throw exception::IllegalArgumentException("public key bytes are empty");
  }
  EVP_PKEY* decoded = nullptr;
  OsslDecoderCtxPtr decoder(OSSL_DECODER_CTX_new_for_pkey(
      &decoded, "DER", "SubjectPublicKeyInfo", keyType, EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
  if (!decoder) {
    detail::throwOpenSSLFailure<exception::CryptoException>("cannot set up key decoding");
  }
  const unsigned char* cursor = data;
  std::size_t remaining = size;
  const int decodedOk = OSSL_DECODER_from_data(decoder.get(), &cursor, &remaining);
  EvpPkeyPtr key(decoded);
  if (decodedOk != 1 || !key) throwDecodeFailure(data, size);
  if (remaining != 0) {
    detail::clearOpenSSLErrors();
    throw exception::IllegalArgumentException("public key bytes carry trailing data");
  }
  return std::make_shared<OpenSSLPublicKey>(std::move(key),
                                            std::vector<unsigned char>(data, data + size));
}

std::string OpenSSLPublicKey::getFingerprint(HashUtil::HashAlgorithm algorithm) const {
  if (algorithm == HashUtil::kSHA256) return sha256Fingerprint_;
  return HashUtil::hexHash(algorithm, encoded_.data(), encoded_.size());
}

std::string OpenSSLPublicKey::toPEM() const { return detail::toPem("PUBLIC KEY", encoded_); }

bool OpenSSLPublicKey::equals(const IAsymmetricPublicKey& other) const {
  return encoded_ == other.getEncoded();
}

}  // namespace quarn::core
