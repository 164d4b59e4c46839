/*
 * Tests KeyFactory's parsing, generation and curve normalisation of elliptic-curve public keys,
 * and the OpenSSL handle helpers. Parsed keys are checked against the fixed key's DER and digests,
 * and generated keys for each curve are round-tripped through DER and PEM. A table of malformed
 * inputs pins which failures are argument errors and which are crypto errors, and that none of
 * them leaves an OpenSSL error queued. Keys with explicit curve parameters are mapped to their
 * named curve, and keys that KeyFactory did not make are refused.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <string>
#include <vector>

#include "quarn/core/CoreTestSupport.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/core/OpenSSLHandles.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::core {
namespace {

using namespace quarn::core::testing;

// DER of the fixed key, decoded from its PEM text by the support helper.
std::vector<unsigned char> knownKeyDer() { return pemBody(kKnownKeyPem); }

TEST(KeyFactoryTest, KnownKeyHasKnownFingerprintsAndEncoding) {
  const auto key = KeyFactory::parseAsymmetricPublicKey(std::string(kKnownKeyPem));
  EXPECT_EQ(key->getEncoded(), knownKeyDer());
  // The byte offsets used in the rejection test below rely on this same 91-byte length.
  EXPECT_EQ(key->getEncoded().size(), 91u);
  EXPECT_EQ(key->getFingerprint(HashUtil::kSHA256), kKnownKeySha256);
  EXPECT_EQ(key->getFingerprint(HashUtil::kSHA1), kKnownKeySha1);
  EXPECT_EQ(key->getCurveName(), "prime256v1");
  EXPECT_EQ(key->toPEM(), kKnownKeyPem);

  // Parsing from DER must reach the same key and fingerprint as parsing from PEM.
  const auto fromDer = KeyFactory::parseAsymmetricPublicKey(knownKeyDer());
  EXPECT_TRUE(fromDer->equals(*key));
  EXPECT_EQ(fromDer->getFingerprint(HashUtil::kSHA256), kKnownKeySha256);
}

TEST(KeyFactoryTest, EveryKeyTypeGeneratesAndRoundTrips) {
  struct Case {
    int keyType;
    const char* curve;
    std::size_t encodedSize;
  };
  // brainpoolP512r1 and secp521r1 share a size of 158, so the size alone does not tell curves
  // apart; the name check does.
  const Case cases[] = {
      {KeyFactory::kECP256, "prime256v1", 91},
      {KeyFactory::kECP384, "secp384r1", 120},
      {KeyFactory::kECP521, "secp521r1", 158},
      {KeyFactory::kECBrainpoolP256, "brainpoolP256r1", 92},
      {KeyFactory::kECBrainpoolP384, "brainpoolP384r1", 124},
      {KeyFactory::kECBrainpoolP512, "brainpoolP512r1", 158},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.curve);
    const auto pair = KeyFactory::generateKeyPair(c.keyType);
    const auto key = pair->getPublicKey();
    EXPECT_EQ(key->getCurveName(), c.curve);
    EXPECT_EQ(key->getEncoded().size(), c.encodedSize);

    const auto fromDer = KeyFactory::parseAsymmetricPublicKey(key->getEncoded());
    const auto fromPem = KeyFactory::parseAsymmetricPublicKey(key->toPEM());
    EXPECT_TRUE(fromDer->equals(*key));
    EXPECT_TRUE(fromPem->equals(*key));
    EXPECT_EQ(fromDer->getCurveName(), c.curve);
    EXPECT_EQ(fromPem->getFingerprint(HashUtil::kSHA256), key->getFingerprint(HashUtil::kSHA256));
    // The fingerprint must equal the hex hash of the DER encoding, which ties getFingerprint to
    // HashUtil.
    EXPECT_EQ(
        key->getFingerprint(HashUtil::kSHA256),
        HashUtil::hexHash(HashUtil::kSHA256, key->getEncoded().data(), key->getEncoded().size()));
  }
  // Two generated keys differ.
  EXPECT_FALSE(KeyFactory::generateKeyPair(KeyFactory::kECP256)
                   ->getPublicKey()
                   ->equals(*KeyFactory::generateKeyPair(KeyFactory::kECP256)->getPublicKey()));
}

TEST(KeyFactoryTest, UnsupportedKeyTypesAreRejected) {
  // None of these values names a supported key type, so each must throw.
  for (const int keyType : {0, 1, 3, 10, -4}) {
    SCOPED_TRACE(keyType);
    EXPECT_THROW(KeyFactory::generateKeyPair(keyType), exception::IllegalArgumentException);
  }
}

TEST(KeyFactoryTest, CompressedPointIsAcceptedAndChecked) {
  // `openssl ec -pubout -conv_form compressed` of the known key.
  const std::string compressed =
      "-----BEGIN PUBLIC KEY-----\n"
      "MDkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDIgADpT1ClCmOfaXXdkNP8d2BI+wpDAyl\n"
      "o5Tohd0zde2jYy0=\n"
      "-----END PUBLIC KEY-----\n";
  const auto key = KeyFactory::parseAsymmetricPublicKey(compressed);
  // The 59-byte size shows that the compressed encoding is kept as given, not rewritten in the
  // 91-byte form of the same key.
  EXPECT_EQ(key->getEncoded().size(), 59u);
  EXPECT_EQ(key->getCurveName(), "prime256v1");
}

TEST(KeyFactoryTest, RejectedInputsRaiseTheRightException) {
  const std::vector<unsigned char> der = knownKeyDer();
  ASSERT_EQ(der.size(), 91u);
  std::vector<unsigned char> truncated(der.begin(), der.end() - 10);
  std::vector<unsigned char> trailing = der;
  trailing.push_back(0);
  std::vector<unsigned char> offCurve = der;
  // The last byte belongs to the point, so flipping one of its bits moves the point off the curve.
  offCurve[90] ^= 0x01;
  std::vector<unsigned char> unknownCurve = der;
  // The curve OID 1.2.840.10045.3.1.7 becomes 1.2.840.10045.3.1.99.
  ASSERT_EQ(unknownCurve[22], 0x07);
  // Index 22 holds the last byte of the curve OID; the assertion above guards that layout before
  // the byte is patched.
  unknownCurve[22] = 0x63;
  // SubjectPublicKeyInfo on P-256 whose point is the point at infinity.
  const std::vector<unsigned char> infinity =
      fromHex("3019301306072a8648ce3d020106082a8648ce3d03010703020000");
  const std::string certificatePem = kKnownCertificatePem;
  std::string damagedPem = kKnownKeyPem;
  // '*' is not Base64, so the PEM body cannot be decoded.
  damagedPem[40] = '*';

  // Structural and type problems are argument errors; a well-formed key whose point fails the
  // curve check is a crypto error.
  enum class Expect { kIllegalArgument, kCrypto };
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    Expect expect;
  };
  const Case cases[] = {
      {"empty", {}, Expect::kIllegalArgument},
      {"garbage", bytesOf("this is not a key"), Expect::kIllegalArgument},
      {"truncated DER", truncated, Expect::kIllegalArgument},
      {"trailing byte", trailing, Expect::kIllegalArgument},
      {"RSA key", bytesOf(kRsaKeyPem), Expect::kIllegalArgument},
      {"Ed25519 key", bytesOf(kEd25519KeyPem), Expect::kIllegalArgument},
      {"certificate PEM", bytesOf(certificatePem), Expect::kIllegalArgument},
      {"damaged PEM", bytesOf(damagedPem), Expect::kIllegalArgument},
      {"unknown curve", unknownCurve, Expect::kIllegalArgument},
      {"point not on curve", offCurve, Expect::kCrypto},
      {"point at infinity", infinity, Expect::kCrypto},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the queue first means the final check sees only errors left behind by this case.
    ERR_clear_error();
    // The argument-error cases must also fail when the validity check is skipped; the crypto cases
    // are tried only with the check.
    if (c.expect == Expect::kCrypto) {
      EXPECT_THROW(KeyFactory::parseAsymmetricPublicKey(c.bytes), exception::CryptoException);
    } else {
      EXPECT_THROW(KeyFactory::parseAsymmetricPublicKey(c.bytes),
                   exception::IllegalArgumentException);
      EXPECT_THROW(KeyFactory::parseAsymmetricPublicKeyWithoutValidityCheck(c.bytes),
                   exception::IllegalArgumentException);
    }
    // A failure leaves no OpenSSL error behind to confuse a later, unrelated call.
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

TEST(KeyFactoryTest, ExplicitParametersAreNormalisedToTheNamedCurve) {
  const std::vector<unsigned char> explicitDer = fromHex(kKnownKeyExplicitHex);
  const auto explicitKey = KeyFactory::parseAsymmetricPublicKeyWithoutValidityCheck(explicitDer);
  // A key with explicit parameters reports an empty curve name and keeps its input encoding
  // unchanged.
  EXPECT_EQ(explicitKey->getCurveName(), "");
  EXPECT_EQ(explicitKey->getEncoded(), explicitDer);
  // The full check passes for explicit parameters too.
  EXPECT_NO_THROW(KeyFactory::parseAsymmetricPublicKey(explicitDer));

  // The result is a new key whose DER and fingerprint match the fixed named-curve key, and equals
  // treats it as different from the explicit one.
  const auto named = KeyFactory::useNamedCurveForPublicECKey(explicitKey);
  EXPECT_EQ(named->getCurveName(), "prime256v1");
  EXPECT_EQ(named->getEncoded(), knownKeyDer());
  EXPECT_EQ(named->getFingerprint(HashUtil::kSHA256), kKnownKeySha256);
  EXPECT_FALSE(named->equals(*explicitKey));
}

TEST(KeyFactoryTest, NamedCurveKeyComesBackUnchanged) {
  const auto key = KeyFactory::parseAsymmetricPublicKey(std::string(kKnownKeyPem));
  // A key that already uses a named curve must come back equal to the input.
  const auto same = KeyFactory::useNamedCurveForPublicECKey(key);
  EXPECT_TRUE(same->equals(*key));
}

TEST(KeyFactoryTest, ExplicitParametersOfNoNamedCurveAreRejected) {
  // Same curve, but with the public point as generator: a sound group that no standard names.
  std::vector<unsigned char> der = fromHex(kKnownKeyExplicitHex);
  const std::vector<unsigned char> generator = fromHex(
      "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c2964fe342e2fe1a7f9b8ee7eb4a"
      "7c0f9e162bce33576b315ececbb6406837bf51f5");
  const auto at = std::search(der.begin(), der.end(), generator.begin(), generator.end());
  ASSERT_NE(at, der.end());
  // The last 65 bytes of the DER are the public point, and they overwrite the 65-byte generator
  // found above.
  std::copy(der.end() - 65, der.end(), at);

  const auto key = KeyFactory::parseAsymmetricPublicKeyWithoutValidityCheck(der);
  EXPECT_EQ(key->getCurveName(), "");
  // Without the validity check the key loads; only the normalisation fails, since no named curve
  // has these parameters.
  EXPECT_THROW(KeyFactory::useNamedCurveForPublicECKey(key), exception::IllegalArgumentException);
}

// A key with valid DER that KeyFactory did not make, so the factory and the handle helpers cannot
// get an OpenSSL handle from it.
class ForeignKey : public IAsymmetricPublicKey {
 public:
  const std::vector<unsigned char>& getEncoded() const override { return encoded_; }
  std::string getFingerprint(HashUtil::HashAlgorithm) const override { return "00"; }
  std::string getCurveName() const override { return "prime256v1"; }
  std::string toPEM() const override { return ""; }
  bool equals(const IAsymmetricPublicKey&) const override { return false; }

 private:
  std::vector<unsigned char> encoded_ = pemBody(kKnownKeyPem);
};

TEST(KeyFactoryTest, ForeignAndNullKeysAreRejected) {
  const auto foreign = std::make_shared<ForeignKey>();
  EXPECT_THROW(KeyFactory::useNamedCurveForPublicECKey(foreign),
               exception::IllegalArgumentException);
  EXPECT_THROW(KeyFactory::useNamedCurveForPublicECKey(nullptr),
               exception::IllegalArgumentException);
  EXPECT_THROW(publicKeyHandle(*foreign), exception::IllegalArgumentException);
}

TEST(OpenSSLHandlesTest, HandlesLeadBackToEqualObjects) {
  const auto pair = KeyFactory::generateKeyPair(KeyFactory::kECP384);
  const auto key = pair->getPublicKey();
  // Wrapping a key's handle again must give an equal key.
  EXPECT_TRUE(publicKeyFromHandle(publicKeyHandle(*key))->equals(*key));
  // A private handle yields only its public half.
  EXPECT_TRUE(publicKeyFromHandle(privateKeyHandle(*pair))->equals(*key));
  EXPECT_TRUE(keyPairFromHandle(privateKeyHandle(*pair))->getPublicKey()->equals(*key));
  // A public-only handle has no private half, so making a key pair from it is an argument error.
  EXPECT_THROW(keyPairFromHandle(publicKeyHandle(*key)), exception::IllegalArgumentException);
}

TEST(OpenSSLHandlesTest, WrappedHandleOutlivesTheCallersReference) {
  EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  ASSERT_NE(raw, nullptr);
  const auto key = publicKeyFromHandle(raw);
  const auto pair = keyPairFromHandle(raw);
  // The caller's reference is freed right after wrapping, so both wrappers must hold their own
  // reference for the checks below to work.
  EVP_PKEY_free(raw);
  EXPECT_EQ(key->getEncoded().size(), 91u);
  // The handle still reports a 256-bit key after the caller's free.
  EXPECT_EQ(EVP_PKEY_get_bits(publicKeyHandle(*key)), 256);
  EXPECT_TRUE(pair->getPublicKey()->equals(*key));
}

}  // namespace
}  // namespace quarn::core
