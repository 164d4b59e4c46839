// Keys read without the validity check are decoded on first use: they must behave exactly like
// keys decoded at once, and a bad point must surface at that first use.

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quarn/core/CoreTestSupport.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/core/OpenSSLHandles.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::core {
namespace {

using namespace quarn::core::testing;

// Fixed message that every signature in this file signs and verifies, so a signature made by one
// pair can be checked against any lazy key.
const std::vector<unsigned char> kMessage = bytesOf("lazily decoded keys verify too");

// Signs kMessage with SHA2-256 through the pair's private key handle in two calls: the first
// EVP_DigestSign, given a null buffer, only reports the maximum length, and the second writes the
// signature and lowers length to the real size. EXPECT_EQ rather than ASSERT records a failure but
// still lets the function return a vector.
std::vector<unsigned char> sign(const IKeyPair& pair) {
  EvpMdCtxPtr context(EVP_MD_CTX_new());
  std::size_t length = 0;
  EXPECT_EQ(EVP_DigestSignInit_ex(context.get(), nullptr, "SHA2-256", nullptr, nullptr,
                                  privateKeyHandle(pair), nullptr),
            1);
  EXPECT_EQ(EVP_DigestSign(context.get(), nullptr, &length, kMessage.data(), kMessage.size()), 1);
  std::vector<unsigned char> signature(length);
  EXPECT_EQ(
      EVP_DigestSign(context.get(), signature.data(), &length, kMessage.data(), kMessage.size()),
      1);
  // ECDSA signatures vary in length, so the buffer sized by the first call is trimmed to what the
  // second call wrote.
  signature.resize(length);
  return signature;
}

// True only when both init and verify return 1. The && short-circuits, so verification is skipped
// if init fails, for example when no handle can be produced for the key.
bool verifies(const IAsymmetricPublicKey& key, const std::vector<unsigned char>& signature) {
  EvpMdCtxPtr context(EVP_MD_CTX_new());
  const bool ok = EVP_DigestVerifyInit_ex(context.get(), nullptr, "SHA2-256", nullptr, nullptr,
                                          publicKeyHandle(key), nullptr) == 1 &&
                  EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                                   kMessage.data(), kMessage.size()) == 1;
  // A failed verification leaves entries on OpenSSL's per-thread error queue. Clearing them keeps
  // later ERR_peek_error checks from seeing stale errors.
  ERR_clear_error();
  return ok;
}

TEST(LazyPublicKeyTest, LazyKeyMatchesTheEagerOneAndVerifiesItsPairsSignature) {
  // Covers the six accepted curves. For each, an eagerly parsed key is the reference that the lazy
  // keys must match in every respect.
  for (const int keyType :
       {KeyFactory::kECP256, KeyFactory::kECP384, KeyFactory::kECP521, KeyFactory::kECBrainpoolP256,
        KeyFactory::kECBrainpoolP384, KeyFactory::kECBrainpoolP512}) {
    SCOPED_TRACE(keyType);
    const auto pair = KeyFactory::generateKeyPair(keyType);
    const auto eager = KeyFactory::parseAsymmetricPublicKey(pair->getPublicKey()->getEncoded());
    const std::vector<unsigned char> signature = sign(*pair);
    // A signature from an unrelated pair on the same curve. The lazy key must reject it, which
    // shows that the decoded point is the pair's own and not just any valid point.
    const auto otherSignature = sign(*KeyFactory::generateKeyPair(keyType));

    // Two lazy keys per curve, one read from DER and one from PEM text, so that both input paths
    // of the unchecked parser are covered.
    for (const auto& lazy :
         {KeyFactory::parseAsymmetricPublicKeyWithoutValidityCheck(eager->getEncoded()),
          KeyFactory::parseAsymmetricPublicKeyWithoutValidityCheck(eager->toPEM())}) {
      EXPECT_EQ(lazy->getEncoded(), eager->getEncoded());
      // Equality is checked in both directions, so neither the lazy nor the eager side can be the
      // only one that knows how to compare.
      EXPECT_TRUE(lazy->equals(*eager));
      EXPECT_TRUE(eager->equals(*lazy));
      EXPECT_EQ(lazy->getCurveName(), eager->getCurveName());
      EXPECT_EQ(lazy->toPEM(), eager->toPEM());
      for (const auto algorithm : {HashUtil::kSHA1, HashUtil::kSHA256, HashUtil::kSHA512}) {
        EXPECT_EQ(lazy->getFingerprint(algorithm), eager->getFingerprint(algorithm));
      }
      // Already on its named curve: normalising hands back the very same object.
      EXPECT_EQ(KeyFactory::useNamedCurveForPublicECKey(lazy).get(), lazy.get());

      // publicKeyHandle is the first use that needs the decoded EVP_PKEY. Verification, bit size
      // and rewrapping below all go through it.
      EXPECT_TRUE(verifies(*lazy, signature));
      EXPECT_FALSE(verifies(*lazy, otherSignature));
      EXPECT_EQ(EVP_PKEY_get_bits(publicKeyHandle(*lazy)),
                EVP_PKEY_get_bits(publicKeyHandle(*eager)));
      // publicKeyFromHandle wraps the handle into a key again. Its equality with the eager key
      // shows that the decoded handle holds the same point.
      EXPECT_TRUE(publicKeyFromHandle(publicKeyHandle(*lazy))->equals(*eager));
    }
  }
}

TEST(LazyPublicKeyTest, CompressedPointDecodesOnUse) {
  // A P-256 public key whose point is in compressed form. pemBody strips the PEM armour and leaves
  // the DER bytes.
  const std::vector<unsigned char> compressed = pemBody(
      "-----BEGIN PUBLIC KEY-----\n"
      "MDkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDIgADpT1ClCmOfaXXdkNP8d2BI+wpDAyl\n"
      "o5Tohd0zde2jYy0=\n"
      "-----END PUBLIC KEY-----\n");
  const auto lazy = KeyFactory::parseAsymmetricPublicKeyWithoutValidityCheck(compressed);
  // The encoding is kept byte for byte as given, still compressed, rather than being re-encoded.
  EXPECT_EQ(lazy->getEncoded(), compressed);
  EXPECT_EQ(lazy->getCurveName(), "prime256v1");
  // The decoded handle holds the known key's point.
  const auto known = KeyFactory::parseAsymmetricPublicKey(std::string(kKnownKeyPem));
  EXPECT_EQ(EVP_PKEY_eq(publicKeyHandle(*lazy), publicKeyHandle(*known)), 1);
  // The handles hold the same point, yet equals is expected to be false, because the compressed
  // and uncompressed encodings differ.
  EXPECT_FALSE(lazy->equals(*known));
}

// Without the check an off-curve point is accepted when read and refused when first used, with
// the exception the eager decoding raises; the key stays comparable and fingerprintable.
TEST(LazyPublicKeyTest, OffCurvePointFailsAtFirstUse) {
  // In the known 91-byte key, bytes 27 to 90 are X and Y, so byte 90 is the last byte of Y.
  // Flipping its low bit leaves every length and tag intact and changes only the point.
  std::vector<unsigned char> offCurve = pemBody(kKnownKeyPem);
  offCurve[90] ^= 0x01;
  // Empties the error queue first, so nothing left over from earlier code is mixed into the eager
  // parse's failure.
  ERR_clear_error();
  EXPECT_THROW(KeyFactory::parseAsymmetricPublicKey(offCurve), exception::CryptoException);

  const auto lazy = KeyFactory::parseAsymmetricPublicKeyWithoutValidityCheck(offCurve);
  EXPECT_EQ(lazy->getEncoded(), offCurve);
  EXPECT_EQ(lazy->getCurveName(), "prime256v1");
  // The fingerprint is the hash of the stored DER bytes, so it can be computed without ever
  // decoding the bad point.
  EXPECT_EQ(lazy->getFingerprint(HashUtil::kSHA256),
            HashUtil::hexHash(HashUtil::kSHA256, offCurve.data(), offCurve.size()));
  EXPECT_EQ(KeyFactory::useNamedCurveForPublicECKey(lazy).get(), lazy.get());
  // Two attempts: a failed decode must not be remembered as success, and the second use must throw
  // the same way as the first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_THROW(publicKeyHandle(*lazy), exception::CryptoException);
    // After each throw the OpenSSL error queue must be empty, so the failing decode leaves no
    // errors behind for the caller.
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

// Eight threads race on the first decode of one lazy key. All of them must get the same EVP_PKEY
// pointer and the same fingerprint as the original key.
TEST(LazyPublicKeyTest, ConcurrentFirstUseYieldsOneHandle) {
  const auto pair = KeyFactory::generateKeyPair(KeyFactory::kECP256);
  const auto lazy =
      KeyFactory::parseAsymmetricPublicKeyWithoutValidityCheck(pair->getPublicKey()->getEncoded());
  constexpr std::size_t kThreads = 8;
  std::vector<EVP_PKEY*> handles(kThreads, nullptr);
  std::vector<std::string> fingerprints(kThreads);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < kThreads; ++i) {
      // Each thread writes only its own slot i, so the vectors need no locking. The captures by
      // reference stay valid because the threads join before the vectors go out of scope.
      threads.emplace_back([&, i] {
        handles[i] = publicKeyHandle(*lazy);
        fingerprints[i] = lazy->getFingerprint(HashUtil::kSHA256);
      });
    }
  }
  for (std::size_t i = 0; i < kThreads; ++i) {
    EXPECT_EQ(handles[i], handles[0]);
    EXPECT_EQ(fingerprints[i], pair->getPublicKey()->getFingerprint(HashUtil::kSHA256));
  }
  // Rules out the case where every thread got null, which would also pass the equality checks
  // above.
  EXPECT_NE(handles[0], nullptr);
}

}  // namespace
}  // namespace quarn::core
