#include "quarn/core/KeyFactory.h"

#include <openssl/core_names.h>
#include <openssl/objects.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/OpenSSLError.h"
#include "quarn/core/OpenSSLHandles.h"
#include "quarn/core/OpenSSLKeyPair.h"
#include "quarn/core/OpenSSLPublicKey.h"
#include "quarn/core/PemText.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::core {

namespace {

const char* curveForKeyType(int keyType) {
  switch (keyType) {
    case KeyFactory::kECP256:
      return "prime256v1";
    case KeyFactory::kECP384:
      return "secp384r1";
    case KeyFactory::kECP521:
      return "secp521r1";
    case KeyFactory::kECBrainpoolP256:
      return "brainpoolP256r1";
    case KeyFactory::kECBrainpoolP384:
      return "brainpoolP384r1";
    case KeyFactory::kECBrainpoolP512:
      return "brainpoolP512r1";
    default:
      return nullptr;
  }
}

// The DER of the first PEM block, which must carry `label`.
std::vector<unsigned char> pemBlockBytes(const unsigned char* data, std::size_t size,
                                         const char* label, const char* what) {
  std::optional<detail::PemBlock> block = detail::PemBlockReader(data, size).next();
  if (!block) throw exception::IllegalArgumentException(std::string("text holds no ") + what);
  if (block->label != label || block->der.empty()) {
    throw exception::IllegalArgumentException(std::string("PEM text holds no ") + what);
  }
  return std::move(block->der);
}

// Curve name and public point of an EC key with explicit parameters, found by matching the
// parameters against OpenSSL's built-in curves.
struct NamedCurveMatch {
  int curve = NID_undef;
  std::vector<unsigned char> point;
};

int collectNamedCurve(const OSSL_PARAM params[], void* argument) {
  auto* match = static_cast<NamedCurveMatch*>(argument);
  // OpenSSL compares explicit parameters with its built-in curves while decoding; a key that
  // matched exports the curve's name (and no parameters), one that did not exports the
  // parameters alone. Either way the group built here answers the named-curve question.
  EcGroupPtr group(EC_GROUP_new_from_params(params, nullptr, nullptr));
  if (group) match->curve = EC_GROUP_check_named_curve(group.get(), 0, nullptr);
  const OSSL_PARAM* point = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_PUB_KEY);
  const void* pointBytes = nullptr;
  std::size_t pointLength = 0;
  if (point != nullptr && OSSL_PARAM_get_octet_string_ptr(point, &pointBytes, &pointLength) == 1) {
    const auto* bytes = static_cast<const unsigned char*>(pointBytes);
    match->point.assign(bytes, bytes + pointLength);
  }
  return 1;
}

// Whether PKCS#8 bytes are the encrypted form, whose decoding fails on a wrong password.
bool isEncryptedPkcs8(const base::SecureBytes& bytes, int encoding) {
  if (encoding == IKeyPair::kPEM) {
    static constexpr char kLabel[] = "-----BEGIN ENCRYPTED PRIVATE KEY-----";
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return text.find(kLabel) != std::string_view::npos;
  }
  const unsigned char* cursor = bytes.data();
  std::unique_ptr<X509_SIG, OpenSSLDeleter<X509_SIG_free>> encrypted(
      d2i_X509_SIG(nullptr, &cursor, static_cast<long>(bytes.size())));
  detail::clearOpenSSLErrors();
  return encrypted != nullptr;
}

}  // namespace

std::shared_ptr<IKeyPair> KeyFactory::generateKeyPair(int keyType) {
  const char* curve = curveForKeyType(keyType);
  if (curve == nullptr) {
    throw exception::IllegalArgumentException("unsupported key type " + std::to_string(keyType));
  }
  EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
  if (!key) detail::throwOpenSSLFailure<exception::CryptoException>("key generation failed");
  return std::make_shared<OpenSSLKeyPair>(std::move(key));
}

std::shared_ptr<IAsymmetricPublicKey> KeyFactory::parsePublicKey(const unsigned char* data,
                                                                 std::size_t size,
                                                                 bool checkValidity) {
  if (data == nullptr || size == 0) {
    throw exception::IllegalArgumentException("public key bytes are empty");
  }
  std::vector<unsigned char> pemDer;
  if (!detail::looksLikeDer(data, size)) {
    pemDer = pemBlockBytes(data, size, "PUBLIC KEY", "public key");
    data = pemDer.data();
    size = pemDer.size();
  }
  // Without the check the point is decoded only when the key is first used for cryptography;
  // until then a key only has to be recognisable (user keys in an ACL are only compared).
  if (!checkValidity) return OpenSSLPublicKey::decodeLazily(data, size);

  const std::shared_ptr<OpenSSLPublicKey> key = OpenSSLPublicKey::decode(data, size, "EC");
  EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key->handle(), nullptr));
  if (!context) {
    detail::throwOpenSSLFailure<exception::CryptoException>("cannot set up key check");
  }
  if (EVP_PKEY_public_check(context.get()) != 1) {
    detail::throwOpenSSLFailure<exception::CryptoException>(
        "EC public key fails the validity check");
  }
  return key;
}

std::shared_ptr<IAsymmetricPublicKey> KeyFactory::useNamedCurveForPublicECKey(
    const std::shared_ptr<IAsymmetricPublicKey>& key) {
  if (!key) throw exception::IllegalArgumentException("public key is null");
  const auto* ours = dynamic_cast<const OpenSSLPublicKey*>(key.get());
  if (ours == nullptr) {
    throw exception::IllegalArgumentException("public key is not of this platform");
  }
  if (!ours->isEC()) throw exception::IllegalArgumentException("public key is not an EC key");
  // A key that names its curve (every lazily read one does) needs no decoding here.
  if (!ours->hasExplicitParameters()) return key;

  NamedCurveMatch match;
  if (EVP_PKEY_export(ours->handle(), EVP_PKEY_PUBLIC_KEY, collectNamedCurve, &match) != 1) {
    detail::throwOpenSSLFailure<exception::CryptoException>("cannot read EC key parameters");
  }
  detail::clearOpenSSLErrors();
  if (match.curve == NID_undef) {
    throw exception::IllegalArgumentException("EC key parameters match no named curve");
  }
  if (match.point.empty()) {
    throw exception::CryptoException("EC key has no public point");
  }
  const char* curveName = OBJ_nid2sn(match.curve);
  OsslParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!builder || curveName == nullptr ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curveName, 0) !=
          1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, match.point.data(),
                                       match.point.size()) != 1) {
    detail::throwOpenSSLFailure<exception::CryptoException>("cannot build named-curve key");
  }
  OsslParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* rebuilt = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &rebuilt, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    EVP_PKEY_free(rebuilt);
    detail::throwOpenSSLFailure<exception::CryptoException>("cannot build named-curve key");
  }
  EvpPkeyPtr named(rebuilt);
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(named.get(), &der);
  OpenSSLBytesPtr ownedDer(der);
  if (length <= 0) {
    detail::throwOpenSSLFailure<exception::CryptoException>("cannot encode named-curve key");
  }
  return std::make_shared<OpenSSLPublicKey>(std::move(named),
                                            std::vector<unsigned char>(der, der + length));
}

std::shared_ptr<IKeyPair> KeyFactory::parsePKCS8KeyPair(const base::SecureBytes& bytes,
                                                        const base::SecureBytes& password,
                                                        int encoding) {
  if (encoding != IKeyPair::kPEM && encoding != IKeyPair::kDER) {
    throw exception::IllegalArgumentException("unknown key pair encoding " +
                                              std::to_string(encoding));
  }
  if (bytes.empty()) throw exception::IllegalArgumentException("key pair bytes are empty");
  EVP_PKEY* decoded = nullptr;
  OsslDecoderCtxPtr decoder(
      OSSL_DECODER_CTX_new_for_pkey(&decoded, encoding == IKeyPair::kPEM ? "PEM" : "DER", nullptr,
                                    "EC", EVP_PKEY_KEYPAIR, nullptr, nullptr));
  if (!decoder) {
    detail::throwOpenSSLFailure<exception::CryptoException>("cannot set up key decoding");
  }
  if (!password.empty() &&
      OSSL_DECODER_CTX_set_passphrase(decoder.get(), password.data(), password.size()) != 1) {
    detail::throwOpenSSLFailure<exception::CryptoException>("cannot set up key decryption");
  }
  const unsigned char* cursor = bytes.data();
  std::size_t remaining = bytes.size();
  const int ok = OSSL_DECODER_from_data(decoder.get(), &cursor, &remaining);
  EvpPkeyPtr key(decoded);
  detail::clearOpenSSLErrors();
  if (ok != 1 || !key) {
    if (isEncryptedPkcs8(bytes, encoding)) {
      throw exception::SecurityFrameworkRuntimeException(
          "cannot decrypt private key: wrong password or damaged key");
    }
    throw exception::IllegalArgumentException("bytes are no EC private key");
  }
  return std::make_shared<OpenSSLKeyPair>(std::move(key));
}

}  // namespace quarn::core
