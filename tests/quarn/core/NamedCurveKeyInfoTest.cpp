/*
 * Tests readNamedCurveKeyInfo, which reads a DER SubjectPublicKeyInfo byte buffer and returns an
 * optional holding the curve name and field size. The first test feeds it freshly generated keys
 * for each accepted curve plus a compressed P-256 key, and expects a value with the right fields.
 * The second builds byte-level variants of the known 91-byte P-256 key, each breaking one part of
 * the layout, and expects none of them to yield a value. knownDer, compressedDer and patched
 * supply the bytes, and the offsets the patches use come from the layout comment above knownDer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/core/CoreTestSupport.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/core/NamedCurveKeyInfo.h"

namespace quarn::core::detail {
namespace {

using namespace quarn::core::testing;

// The known P-256 key, laid out as
//   [0] 30 59  [2] 30 13  [4] 06 07 <id-ecPublicKey>  [13] 06 08 <prime256v1>
//   [23] 03 42  [25] 00 (unused bits)  [26] 04 (uncompressed)  [27..90] X Y
std::vector<unsigned char> knownDer() { return pemBody(kKnownKeyPem); }

// `openssl ec -pubout -conv_form compressed` of the known key: 30 39 ... 03 22 00 03 X.
std::vector<unsigned char> compressedDer() {
  return fromHex(
      "3039301306072a8648ce3d020106082a8648ce3d03010703220003a53d4294298e7da5d776434ff1dd8123ec290c"
      "0ca5a394e885dd3375eda3632d");
}

// Takes the vector by value, so the caller's bytes stay untouched. at() throws std::out_of_range
// instead of writing past the end when an offset is wrong.
std::vector<unsigned char> patched(std::vector<unsigned char> bytes, std::size_t at,
                                   unsigned char value) {
  bytes.at(at) = value;
  return bytes;
}

TEST(NamedCurveKeyInfoTest, EveryAcceptedCurveIsRecognised) {
  struct Case {
    int keyType;
    const char* curve;
    // Field size in bytes, for example 66 for secp521r1, since 521 bits round up to 66 bytes.
    std::size_t fieldSize;
  };
  const Case cases[] = {
      {KeyFactory::kECP256, "prime256v1", 32},
      {KeyFactory::kECP384, "secp384r1", 48},
      {KeyFactory::kECP521, "secp521r1", 66},
      {KeyFactory::kECBrainpoolP256, "brainpoolP256r1", 32},
      {KeyFactory::kECBrainpoolP384, "brainpoolP384r1", 48},
      {KeyFactory::kECBrainpoolP512, "brainpoolP512r1", 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.curve);
    const std::vector<unsigned char> der =
        KeyFactory::generateKeyPair(c.keyType)->getPublicKey()->getEncoded();
    const auto info = readNamedCurveKeyInfo(der.data(), der.size());
    ASSERT_TRUE(info.has_value());
    EXPECT_STREQ(info->curveName, c.curve);
    EXPECT_EQ(info->fieldSize, c.fieldSize);
  }
  // A compressed point is accepted too, and it reports the same curve as the uncompressed key.
  const std::vector<unsigned char> compressed = compressedDer();
  const auto info = readNamedCurveKeyInfo(compressed.data(), compressed.size());
  ASSERT_TRUE(info.has_value());
  EXPECT_STREQ(info->curveName, "prime256v1");
}

TEST(NamedCurveKeyInfoTest, AnythingButTheExactLayoutIsRefused) {
  const std::vector<unsigned char> der = knownDer();
  // 91 is a 2-byte outer header plus 0x59 (89) content bytes. The compressed key's 59 is 2 plus
  // 0x39 (57).
  ASSERT_EQ(der.size(), 91u);
  const std::vector<unsigned char> compressed = compressedDer();
  ASSERT_EQ(compressed.size(), 59u);

  std::vector<unsigned char> trailing = der;
  trailing.push_back(0x00);
  // The same content with the outer length written in long form as 81 59, which DER forbids for
  // lengths below 128.
  std::vector<unsigned char> longFormOuterLength = {0x30, 0x81, 0x59};
  longFormOuterLength.insert(longFormOuterLength.end(), der.begin() + 2, der.end());
  // BER indefinite length 80 closed by two zero bytes. Only definite lengths may pass.
  std::vector<unsigned char> indefiniteLength = {0x30, 0x80};
  indefiniteLength.insert(indefiniteLength.end(), der.begin() + 2, der.end());
  indefiniteLength.insert(indefiniteLength.end(), {0x00, 0x00});
  // AlgorithmIdentifier { id-ecPublicKey, prime256v1, NULL }.
  std::vector<unsigned char> extraParameter = {0x30, 0x5b, 0x30, 0x15};
  extraParameter.insert(extraParameter.end(), der.begin() + 4, der.begin() + 23);
  extraParameter.insert(extraParameter.end(), {0x05, 0x00});
  extraParameter.insert(extraParameter.end(), der.begin() + 23, der.end());
  // The point as an OCTET STRING inside the BIT STRING's place.
  std::vector<unsigned char> octetString = patched(der, 23, 0x04);
  // A P-256 key whose BIT STRING is one byte longer than the point (all lengths consistent).
  std::vector<unsigned char> longPoint = {0x30, 0x5a};
  longPoint.insert(longPoint.end(), der.begin() + 2, der.begin() + 23);
  longPoint.insert(longPoint.end(), {0x03, 0x43});
  longPoint.insert(longPoint.end(), der.begin() + 25, der.end());
  longPoint.push_back(0x00);

  // Each case changes one thing. Offset 12 is the last byte of the id-ecPublicKey OID and offset
  // 22 the last byte of the curve OID. Offset 24 is the BIT STRING length, 25 the unused-bits byte
  // and 26 the SEC1 point prefix, where 04 means uncompressed, 02 or 03 compressed, 06 hybrid and
  // 00 the point at infinity.
  const struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"empty", {}},
      {"truncated", std::vector<unsigned char>(der.begin(), der.end() - 1)},
      {"trailing byte", trailing},
      {"outer length too long", patched(der, 1, 0x5a)},
      {"outer length too short", patched(der, 1, 0x58)},
      {"outer length in long form", longFormOuterLength},
      {"indefinite length", indefiniteLength},
      {"outer tag is SET", patched(der, 0, 0x31)},
      {"algorithm length too long", patched(der, 3, 0x14)},
      {"algorithm length too short", patched(der, 3, 0x12)},
      {"algorithm with a third element", extraParameter},
      {"algorithm OID is id-ecDH", patched(der, 12, 0x02)},
      {"algorithm OID length", patched(der, 5, 0x06)},
      {"curve OID unknown", patched(der, 22, 0x63)},
      {"curve parameter is no OID", patched(der, 13, 0x05)},
      {"explicit parameters", fromHex(kKnownKeyExplicitHex)},
      {"RSA key", pemBody(kRsaKeyPem)},
      {"Ed25519 key", pemBody(kEd25519KeyPem)},
      {"point in an OCTET STRING", octetString},
      {"bit string length", patched(der, 24, 0x41)},
      {"unused bits", patched(der, 25, 0x01)},
      {"point at infinity prefix", patched(der, 26, 0x00)},
      {"hybrid point prefix", patched(der, 26, 0x06)},
      {"unknown point prefix", patched(der, 26, 0x05)},
      {"compressed prefix, uncompressed length", patched(der, 26, 0x02)},
      {"uncompressed prefix, compressed length", patched(compressed, 26, 0x04)},
      {"point one byte too long", longPoint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(readNamedCurveKeyInfo(c.bytes.data(), c.bytes.size()).has_value());
  }
  // A null pointer with length zero must give no value rather than being dereferenced.
  EXPECT_FALSE(readNamedCurveKeyInfo(nullptr, 0).has_value());
  // The unpatched bytes still parse, so each refusal above comes from its patch alone.
  EXPECT_TRUE(readNamedCurveKeyInfo(der.data(), der.size()).has_value());
}

}  // namespace
}  // namespace quarn::core::detail
