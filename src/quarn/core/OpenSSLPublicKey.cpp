/*
 * Turns DER SubjectPublicKeyInfo bytes into OpenSSLPublicKey objects and serves their encoding,
 * fingerprint and PEM form. decode runs OpenSSL's decoder at once. decodeLazily keeps the bytes
 * after the structural check in readNamedCurveKeyInfo and leaves decoding to handle(), which
 * publishes the decoded EVP_PKEY through an atomic compare-exchange. When decoding fails,
 * throwDecodeFailure parses the bytes again to choose between IllegalArgumentException and
 * CryptoException. Comparison and fingerprints use only the stored encoding, so they never force a
 * decode.
 */
#include "quarn/core/OpenSSLPublicKey.h"

#include <openssl/core_names.h>
#include <openssl/objects.h>

#include <array>
#include <cstring>
#include <optional>

#include "quarn/core/NamedCurveKeyInfo.h"
#include "quarn/core/OpenSSLError.h"
#include "quarn/core/PemText.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::core {

namespace {

// Reads a text parameter into an 80-byte buffer. A failed read, such as an absent parameter, gives
// an empty string and clears OpenSSL's error queue, so callers see an unknown curve name as empty.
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
  // Parses only the outer SubjectPublicKeyInfo, which does not check the point. If even that
  // fails, or leaves bytes unread, the input is no key at all.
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
  // For a named curve, a group that OpenSSL can build means the structure was sound and only the
  // point failed, hence CryptoException. An OID with no known group is reported as an unknown
  // curve.
  if (parameterType == V_ASN1_OBJECT) {
    const int curve = OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(parameter));
    EcGroupPtr group(curve != NID_undef ? EC_GROUP_new_by_curve_name(curve) : nullptr);
    detail::clearOpenSSLErrors();
    if (group) {
      throw exception::CryptoException("EC public key point is not on its curve");
    }
    throw exception::IllegalArgumentException("EC public key names an unknown curve");
  }
  // Any other parameter form, such as explicit or absent parameters, gets no finer diagnosis than
  // this.
  detail::clearOpenSSLErrors();
  throw exception::IllegalArgumentException("EC public key has unusable curve parameters");
}

EvpPkeyPtr decodeHandle(const unsigned char* data, std::size_t size, const char* keyType) {
  // A null pointer or zero-length input is refused before any decoder is set up.
  if (data == nullptr || size == 0) {
    throw exception::IllegalArgumentException("public key bytes are empty");
  }
  EVP_PKEY* decoded = nullptr;
  // The decoder accepts only DER SubjectPublicKeyInfo holding a public key of keyType (nullptr
  // lets any type through). It writes its result into decoded.
  OsslDecoderCtxPtr decoder(OSSL_DECODER_CTX_new_for_pkey(
      &decoded, "DER", "SubjectPublicKeyInfo", keyType, EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
  if (!decoder) {
    detail::throwOpenSSLFailure<exception::CryptoException>("cannot set up key decoding");
  }
  const unsigned char* cursor = data;
  std::size_t remaining = size;
  // OSSL_DECODER_from_data advances cursor and lowers remaining by what it consumed. For example,
  // a 91-byte P-256 key followed by 2 stray bytes leaves remaining at 2 and is refused below.
  const int decodedOk = OSSL_DECODER_from_data(decoder.get(), &cursor, &remaining);
  // The key is taken into ownership before the checks, so it is freed on every exception path
  // below.
  EvpPkeyPtr key(decoded);
  if (decodedOk != 1 || !key) throwDecodeFailure(data, size);
  if (remaining != 0) {
    detail::clearOpenSSLErrors();
    throw exception::IllegalArgumentException("public key bytes carry trailing data");
  }
  return key;
}

}  // namespace

OpenSSLPublicKey::OpenSSLPublicKey(EvpPkeyPtr key, std::vector<unsigned char> encoded)
    : key_(nullptr), encoded_(std::move(encoded)) {
  if (!key) throw exception::IllegalArgumentException("public key handle is null");
  // A non-EC key, possible when decode gets a null keyType, keeps isEC_ false and an empty curve
  // name.
  isEC_ = EVP_PKEY_is_a(key.get(), "EC") == 1;
  if (isEC_) {
    // OpenSSL reports the matching curve name even for explicit parameters; the encoding
    // parameter tells the two forms apart.
    explicitParameters_ =
        utf8Parameter(key.get(), OSSL_PKEY_PARAM_EC_ENCODING) == OSSL_PKEY_EC_ENCODING_EXPLICIT;
    if (!explicitParameters_) curveName_ = utf8Parameter(key.get(), OSSL_PKEY_PARAM_GROUP_NAME);
  }
  // The key is released into key_ only at the end. Until then the EvpPkeyPtr owns it; from here on
  // the destructor frees it.
  key_.store(key.release(), std::memory_order_release);
}

OpenSSLPublicKey::OpenSSLPublicKey(std::vector<unsigned char> encoded, std::string curveName)
    : key_(nullptr), encoded_(std::move(encoded)), isEC_(true), curveName_(std::move(curveName)) {
  // Without bytes, handle() would have nothing to decode later. The curve name is what
  // getCurveName reports before any decoding.
  if (encoded_.empty() || curveName_.empty()) {
    throw exception::IllegalArgumentException("lazily decoded public key needs its encoding");
  }
}

OpenSSLPublicKey::~OpenSSLPublicKey() { EVP_PKEY_free(key_.load(std::memory_order_acquire)); }

std::shared_ptr<OpenSSLPublicKey> OpenSSLPublicKey::decode(const unsigned char* data,
                                                           std::size_t size, const char* keyType) {
  EvpPkeyPtr key = decodeHandle(data, size, keyType);
  // The object keeps its own copy of the input bytes, so data need not outlive the call.
  return std::make_shared<OpenSSLPublicKey>(std::move(key),
                                            std::vector<unsigned char>(data, data + size));
}

std::shared_ptr<OpenSSLPublicKey> OpenSSLPublicKey::decodeLazily(const unsigned char* data,
                                                                 std::size_t size) {
  const std::optional<detail::NamedCurveKeyInfo> info = detail::readNamedCurveKeyInfo(data, size);
  // Anything unusual (explicit parameters, other curves or key types, damage) takes OpenSSL's
  // path, which names the fault exactly.
  if (!info) return decode(data, size, "EC");
  // The point is not checked here, so a key whose point is off its curve is accepted until
  // handle() is first called.
  return std::make_shared<OpenSSLPublicKey>(std::vector<unsigned char>(data, data + size),
                                            std::string(info->curveName));
}

EVP_PKEY* OpenSSLPublicKey::handle() const {
  EVP_PKEY* const present = key_.load(std::memory_order_acquire);
  if (present != nullptr) return present;
  // Decoding runs without a lock, so two threads may both decode. A failing decode throws on every
  // call, because key_ stays null.
  EvpPkeyPtr decoded = decodeHandle(encoded_.data(), encoded_.size(), "EC");
  EVP_PKEY* expected = nullptr;
  // Only the first successful compare-exchange installs its handle. A losing thread's own decode
  // is freed when decoded goes out of scope, and expected then holds the winner's pointer.
  if (key_.compare_exchange_strong(expected, decoded.get(), std::memory_order_acq_rel,
                                   std::memory_order_acquire)) {
    return decoded.release();
  }
  // Another thread decoded the same bytes first; its handle is the one handed out.
  return expected;
}

std::string OpenSSLPublicKey::getFingerprint(HashUtil::HashAlgorithm algorithm) const {
  // Only the SHA-256 fingerprint is cached; any other algorithm hashes the encoding again on every
  // call.
  if (algorithm != HashUtil::kSHA256) {
    return HashUtil::hexHash(algorithm, encoded_.data(), encoded_.size());
  }
  // The mutex covers both the first fill and later reads of the cached string, so no thread sees
  // it half-written.
  const std::lock_guard<std::mutex> lock(fingerprintMutex_);
  if (sha256Fingerprint_.empty()) {
    sha256Fingerprint_ = HashUtil::hexHash(HashUtil::kSHA256, encoded_.data(), encoded_.size());
  }
  return sha256Fingerprint_;
}

std::string OpenSSLPublicKey::toPEM() const { return detail::toPem("PUBLIC KEY", encoded_); }

// Compares DER encodings byte for byte, so two keys are equal only when encoded identically. The
// other key need not be an OpenSSLPublicKey.
bool OpenSSLPublicKey::equals(const IAsymmetricPublicKey& other) const {
  return encoded_ == other.getEncoded();
}

}  // namespace quarn::core
