#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "SignedJSONTestSupport.h"
#include "quarn/base/TimeUtil.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/service/FlattenedJWS.h"
#include "quarn/service/SignedJSONService.h"

namespace quarn::service {
namespace {

using exception::CryptoException;
using jwstest::Curve;
using jwstest::decodeUrl;
using jwstest::encodeUrl;
using jwstest::kCurves;
using ::testing::HasSubstr;

// Key generation is the slow part; one pair per curve serves every test in this file.
const std::shared_ptr<core::IKeyPair>& keyPairFor(int keyType) {
  static std::map<int, std::shared_ptr<core::IKeyPair>> pairs;
  auto& pair = pairs[keyType];
  if (!pair) {
    pair = core::KeyFactory::generateKeyPair(keyType);
  }
  return pair;
}

const std::shared_ptr<core::IKeyPair>& p256() { return keyPairFor(core::KeyFactory::kECP256); }

// The message of the CryptoException that verification raises, or a failure when it raises none.
std::string rejectionOf(const std::shared_ptr<core::IAsymmetricPublicKey>& key,
                        std::string_view envelope) {
  try {
    const SignedJSONVerificationResult result = SignedJSONService::verifySignedJSON(key, envelope);
    ADD_FAILURE() << "accepted, body " << ::testing::PrintToString(result.getBodyAsString());
  } catch (const CryptoException& error) {
    return error.what();
  }
  return {};
}

TEST(SignedJSONServiceTest, RoundTripOnEveryCurveGivesTextAndSigningTime) {
  const std::string texts[] = {
      R"({"user":"u1","roles":["a","b"]})",
      "",
      std::string("nul\0inside and bytes \x80\xff that are not UTF-8", 43),
      std::string(100 * 1024, 'x'),
  };
  for (const Curve& curve : kCurves) {
    SCOPED_TRACE(curve.algorithm);
    const auto& keyPair = keyPairFor(curve.keyType);
    for (const std::string& text : texts) {
      SCOPED_TRACE("text of " + std::to_string(text.size()) + " bytes");
      const base::TimeStamp before = base::TimeUtil::getCurrentUTCTime();
      const std::string envelope = SignedJSONService::signJSON(keyPair, text);
      const base::TimeStamp after = base::TimeUtil::getCurrentUTCTime();

      const SignedJSONVerificationResult result =
          SignedJSONService::verifySignedJSON(keyPair->getPublicKey(), envelope);
      EXPECT_EQ(result.getBodyAsString(), text);
      EXPECT_GE(result.getSignatureTimeStamp(), before);
      EXPECT_LE(result.getSignatureTimeStamp(), after);

      // The exact wire form that other implementations read.
      const jwstest::EncodedParts parts = jwstest::splitEnvelope(envelope);
      EXPECT_EQ(envelope, jwstest::joinEnvelope(parts));
      EXPECT_EQ(decodeUrl(parts.protectedHeader),
                std::string(R"({"alg":")") + curve.algorithm + R"(","sigt":)" +
                    std::to_string(result.getSignatureTimeStamp().getRawValue()) + "}");
      EXPECT_EQ(decodeUrl(parts.payload), text);
      EXPECT_EQ(decodeUrl(parts.signature).size(), curve.signatureSize);
    }
  }
}

// RFC 7515 A.3: an ES256 signature made elsewhere checks out through our signing input, digest
// and r||s handling (its header has no "sigt", so only the layer below the service can take it).
TEST(SignedJSONServiceTest, VerifiesTheRFC7515ES256Example) {
  const std::string publicKey =
      "-----BEGIN PUBLIC KEY-----\n"
      "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEf83OJ3D2xF1Bg8vub9tLe1gHMzV7\n"
      "6e8Tus9uPHvRVEXH8UTNG72bfocs3+257rn0s2ldbqkLJK2KRiMohYjlrQ==\n"
      "-----END PUBLIC KEY-----\n";
  const auto key = core::KeyFactory::parseAsymmetricPublicKey(publicKey);
  const std::string header = "eyJhbGciOiJFUzI1NiJ9";
  const std::string payload =
      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnV"
      "lfQ";
  const std::string signature =
      "DtEhU3ljbEg8L38VWAfUAqOyKAM6-Xx-F4GawxaepmXFCgfTjDxw5djxLa8ISlSApmWQxfKTUJqPP3-Kg6NU1Q";
  const std::string envelope = R"({"protected":")" + header + R"(","payload":")" + payload +
                               R"(","signature":")" + signature + R"("})";

  const FlattenedJWS::Parts parts = FlattenedJWS::parse(envelope);
  EXPECT_EQ(parts.protectedHeader, R"({"alg":"ES256"})");
  EXPECT_EQ(parts.signingInput, header + "." + payload);
  EXPECT_NO_THROW(FlattenedJWS::verifySignature(*key, parts));

  FlattenedJWS::Parts tampered = parts;
  tampered.signature[63] ^= 1;
  EXPECT_THROW(FlattenedJWS::verifySignature(*key, tampered), CryptoException);
  // The service itself insists on a signing time.
  EXPECT_THAT(rejectionOf(key, envelope), HasSubstr("sigt"));
}

TEST(SignedJSONServiceTest, RejectsAnotherKeyOfTheSameCurve) {
  for (const Curve& curve : kCurves) {
    SCOPED_TRACE(curve.algorithm);
    const std::string envelope = SignedJSONService::signJSON(keyPairFor(curve.keyType), "text");
    const auto otherKey = core::KeyFactory::generateKeyPair(curve.keyType)->getPublicKey();
    EXPECT_THAT(rejectionOf(otherKey, envelope), HasSubstr("signature does not verify"));
  }
}

// The key decides the algorithm: an envelope of one curve never verifies under a key of another,
// even where the digest and signature size agree (P-256 and brainpoolP256r1).
TEST(SignedJSONServiceTest, RejectsAKeyOfAnotherCurveAsAlgorithmMismatch) {
  for (const Curve& signer : kCurves) {
    const std::string envelope = SignedJSONService::signJSON(keyPairFor(signer.keyType), "text");
    for (const Curve& verifier : kCurves) {
      if (verifier.keyType == signer.keyType) {
        continue;
      }
      SCOPED_TRACE(std::string(signer.algorithm) + " envelope, " + verifier.algorithm + " key");
      EXPECT_THAT(rejectionOf(keyPairFor(verifier.keyType)->getPublicKey(), envelope),
                  HasSubstr("algorithm does not match"));
    }
  }
}

// Same bytes signed correctly, but the header names another algorithm than the key's.
TEST(SignedJSONServiceTest, RejectsAValidSignatureUnderAForeignAlgorithmName) {
  const auto key = p256()->getPublicKey();
  for (const char* algorithm : {"ES384", "BP256R1", "none", "HS256", "es256", "ES256 "}) {
    SCOPED_TRACE(algorithm);
    const std::string header =
        std::string(R"({"alg":")") + algorithm + R"(","sigt":1700000000000})";
    const std::string envelope = FlattenedJWS::sign(*p256(), header, "text");
    EXPECT_THAT(rejectionOf(key, envelope), HasSubstr("algorithm does not match"));
  }
}

TEST(SignedJSONServiceTest, RejectsAKeyOnACurveWithoutJWSAlgorithm) {
  const std::string secp256k1 =
      "-----BEGIN PUBLIC KEY-----\n"
      "MFYwEAYHKoZIzj0CAQYFK4EEAAoDQgAEI9U19d1C2O9lXJDlMDkEh3rJmBqKmz+J\n"
      "HfFAAe7aZJP6o+LXiphuC9yiiQv8En0zbl2IpX8eLWcEBG2q0zGr4g==\n"
      "-----END PUBLIC KEY-----\n";
  const auto key = core::KeyFactory::parseAsymmetricPublicKey(secp256k1);
  const std::string envelope = SignedJSONService::signJSON(p256(), "text");
  EXPECT_THROW(SignedJSONService::verifySignedJSON(key, envelope), CryptoException);
}

TEST(SignedJSONServiceTest, MissingKeysAreCallerErrors) {
  const std::string envelope = SignedJSONService::signJSON(p256(), "text");
  EXPECT_THROW(SignedJSONService::signJSON(nullptr, "text"), exception::IllegalArgumentException);
  EXPECT_THROW(SignedJSONService::verifySignedJSON(nullptr, envelope),
               exception::IllegalArgumentException);
  // Even a perfectly good envelope: there is no verification without a key.
  EXPECT_THROW(SignedJSONService::verifySignedJSON(envelope), exception::IllegalStateException);
  EXPECT_THROW(SignedJSONService::verifySignedJSON("garbage"), exception::IllegalStateException);
}

// Validly signed envelopes whose protected header is unusual: what matters is the header's
// content, so the signature must not be what rejects them (the message says what did).
TEST(SignedJSONServiceTest, ChecksTheProtectedHeaderOfValidlySignedEnvelopes) {
  struct Case {
    const char* name;
    std::string header;
    const char* rejection;  // nullptr: accepted
    std::int64_t signingTime;
  };
  const std::string deep =
      R"({"alg":"ES256","sigt":1,"x":)" + std::string(40, '[') + std::string(40, ']') + "}";
  const Case cases[] = {
      {"extra members are ignored", R"({"alg":"ES256","sigt":17,"kid":"k1","typ":"JOSE"})", nullptr,
       17},
      {"member order is free", R"({"sigt":17,"alg":"ES256"})", nullptr, 17},
      {"white space is free", " {\n\t\"alg\" : \"ES256\" ,\"sigt\": 17 }\r\n", nullptr, 17},
      {"the epoch", R"({"alg":"ES256","sigt":0})", nullptr, 0},
      {"before the epoch", R"({"alg":"ES256","sigt":-1})", nullptr, -1},
      {"largest time", R"({"alg":"ES256","sigt":9223372036854775807})", nullptr,
       std::numeric_limits<std::int64_t>::max()},
      {"smallest time", R"({"alg":"ES256","sigt":-9223372036854775808})", nullptr,
       std::numeric_limits<std::int64_t>::min()},
      {"no alg", R"({"sigt":17})", "\"alg\"", 0},
      {"alg not a string", R"({"alg":256,"sigt":17})", "\"alg\"", 0},
      {"alg null", R"({"alg":null,"sigt":17})", "\"alg\"", 0},
      {"no sigt", R"({"alg":"ES256"})", "\"sigt\"", 0},
      {"sigt a string", R"({"alg":"ES256","sigt":"17"})", "\"sigt\"", 0},
      {"sigt a fraction", R"({"alg":"ES256","sigt":17.5})", "\"sigt\"", 0},
      {"sigt with a point", R"({"alg":"ES256","sigt":17.0})", "\"sigt\"", 0},
      {"sigt with an exponent", R"({"alg":"ES256","sigt":1e3})", "\"sigt\"", 0},
      {"sigt beyond 64 bits", R"({"alg":"ES256","sigt":9223372036854775808})", "\"sigt\"", 0},
      {"sigt far beyond 64 bits", R"({"alg":"ES256","sigt":123456789012345678901234567890})",
       "\"sigt\"", 0},
      {"sigt null", R"({"alg":"ES256","sigt":null})", "\"sigt\"", 0},
      {"sigt true", R"({"alg":"ES256","sigt":true})", "\"sigt\"", 0},
      {"sigt an array", R"({"alg":"ES256","sigt":[17]})", "\"sigt\"", 0},
      {"crit naming sigt", R"({"alg":"ES256","sigt":17,"crit":["sigt"]})", "\"crit\"", 0},
      {"empty crit", R"({"alg":"ES256","sigt":17,"crit":[]})", "\"crit\"", 0},
      {"header an array", R"(["alg","ES256","sigt",17])", "not a JSON object", 0},
      {"header a string", R"("ES256")", "not a JSON object", 0},
      {"header empty", "", "not valid JSON", 0},
      {"header not JSON", "alg=ES256", "not valid JSON", 0},
      {"header with trailing data", R"({"alg":"ES256","sigt":17}x)", "not valid JSON", 0},
      {"header with a trailing comma", R"({"alg":"ES256","sigt":17,})", "not valid JSON", 0},
      {"header with a comment", R"({"alg":"ES256",/**/"sigt":17})", "not valid JSON", 0},
      {"header truncated", R"({"alg":"ES256","sigt":17)", "not valid JSON", 0},
      {"header not UTF-8", "{\"alg\":\"ES256\",\"sigt\":17,\"x\":\"\xff\"}", "not valid JSON", 0},
      {"header nested too deep", deep, "not valid JSON", 0},
      // Readers differ in which of two equal names they keep: a header must have one meaning.
      {"alg twice, the same", R"({"alg":"ES256","sigt":17,"alg":"ES256"})", "twice", 0},
      {"alg twice, the last one ours", R"({"alg":"none","sigt":17,"alg":"ES256"})", "twice", 0},
      {"sigt twice", R"({"alg":"ES256","sigt":1,"sigt":17})", "twice", 0},
      {"alg twice through an escape", R"({"alg":"ES256","sigt":17,"\u0061lg":"ES256"})",
       "twice", 0},
      {"a name twice in a nested object", R"({"alg":"ES256","sigt":17,"x":[{"a":1,"a":1}]})",
       "twice", 0},
      {"one name in two objects", R"({"alg":"ES256","sigt":17,"x":{"alg":1,"sigt":2}})",
       nullptr, 17},
  };
  const auto key = p256()->getPublicKey();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string envelope = FlattenedJWS::sign(*p256(), c.header, "body");
    if (c.rejection == nullptr) {
      const SignedJSONVerificationResult result =
          SignedJSONService::verifySignedJSON(key, envelope);
      EXPECT_EQ(result.getBodyAsString(), "body");
      EXPECT_EQ(result.getSignatureTimeStamp().getRawValue(), c.signingTime);
    } else {
      EXPECT_THAT(rejectionOf(key, envelope), HasSubstr(c.rejection));
    }
  }
}

// Whole-envelope damage built from the parts of a real envelope.
TEST(SignedJSONServiceTest, RejectsMalformedEnvelopes) {
  const auto key = p256()->getPublicKey();
  const jwstest::EncodedParts real =
      jwstest::splitEnvelope(SignedJSONService::signJSON(p256(), "the real body"));
  // Its own signing time, so that its header differs even within the same millisecond.
  const jwstest::EncodedParts other = jwstest::splitEnvelope(
      FlattenedJWS::sign(*p256(), R"({"alg":"ES256","sigt":1})", "another body"));
  const std::string& P = real.protectedHeader;
  const std::string& Y = real.payload;
  const std::string& S = real.signature;
  const std::string rawSignature = decodeUrl(S);
  const auto envelope = [](const std::string& p, const std::string& y, const std::string& s) {
    return jwstest::joinEnvelope({p, y, s});
  };
  const auto members = [](const std::string& inside) { return "{" + inside + "}"; };
  const std::string pMember = R"("protected":")" + P + "\"";
  const std::string yMember = R"("payload":")" + Y + "\"";
  const std::string sMember = R"("signature":")" + S + "\"";
  // Base64url text of a length that no byte string has (one more than a multiple of four).
  const auto impossibleLength = [](std::string text) {
    do {
      text += 'A';
    } while (text.size() % 4 != 1);
    return text;
  };

  // What each rejection says: the first fault found, named without the content.
  const char* const kNotJSON = "is not valid JSON";
  const char* const kNotObject = "is not a JSON object";
  const char* const kUnexpected = "has an unexpected member";
  const char* const kNoProtected = "has no \"protected\" member";
  const char* const kNoPayload = "has no \"payload\" member";
  const char* const kNoSignature = "has no \"signature\" member";
  const char* const kProtectedNotString = "\"protected\" member is not a string";
  const char* const kPayloadNotString = "\"payload\" member is not a string";
  const char* const kSignatureNotString = "\"signature\" member is not a string";
  const char* const kProtectedNotBase64url = "\"protected\" member is not base64url";
  const char* const kPayloadNotBase64url = "\"payload\" member is not base64url";
  const char* const kSignatureNotBase64url = "\"signature\" member is not base64url";
  const char* const kHeaderNotJSON = "protected header is not valid JSON";
  const char* const kWrongLength = "wrong length for the algorithm";
  const char* const kNoVerify = "signature does not verify";
  struct Case {
    const char* name;
    std::string envelope;
    const char* rejection;
  };
  const Case cases[] = {
      {"empty", "", kNotJSON},
      {"white space only", " \n", kNotJSON},
      {"null", "null", kNotObject},
      {"a number", "17", kNotObject},
      {"a string", "\"" + P + "." + Y + "." + S + "\"", kNotObject},
      {"compact serialisation", P + "." + Y + "." + S, kNotJSON},
      {"an array", "[" + pMember + "," + yMember + "," + sMember + "]", kNotJSON},
      {"an array of the envelope", "[" + envelope(P, Y, S) + "]", kNotObject},
      {"an empty object", "{}", kNoProtected},
      {"truncated", envelope(P, Y, S).substr(0, envelope(P, Y, S).size() - 1), kNotJSON},
      {"trailing data", envelope(P, Y, S) + "x", kNotJSON},
      {"two envelopes", envelope(P, Y, S) + envelope(P, Y, S), kNotJSON},
      {"no protected", members(yMember + "," + sMember), kNoProtected},
      {"no payload", members(pMember + "," + sMember), kNoPayload},
      {"no signature", members(pMember + "," + yMember), kNoSignature},
      {"protected a number", members(R"("protected":17,)" + yMember + "," + sMember),
       kProtectedNotString},
      {"payload null", members(pMember + R"(,"payload":null,)" + sMember), kPayloadNotString},
      {"payload an object", members(pMember + R"(,"payload":{"text":"x"},)" + sMember),
       kPayloadNotString},
      {"signature an array", members(pMember + "," + yMember + R"(,"signature":[")" + S + "\"]"),
       kSignatureNotString},
      {"unprotected header beside", members(pMember + "," + yMember + "," + sMember +
                                            R"(,"header":{"kid":"k"})"), kUnexpected},
      {"general serialisation", members(yMember + R"(,"signatures":[{)" + pMember + "," +
                                        sMember + "}]"), kUnexpected},
      {"payload of another envelope", envelope(P, other.payload, S), kNoVerify},
      {"header of another envelope", envelope(other.protectedHeader, Y, S), kNoVerify},
      {"signature of another envelope", envelope(P, Y, other.signature), kNoVerify},
      {"later duplicate payload differs", members(pMember + "," + yMember + "," + sMember +
                                                  R"(,"payload":")" + other.payload + "\""),
       "names a member twice"},
      {"padded header", envelope(P + "=", Y, S), kProtectedNotBase64url},
      {"padded signature", envelope(P, Y, S + "=="), kSignatureNotBase64url},
      {"standard alphabet", envelope(P, Y, io::Base64Util::encode(rawSignature)),
       kSignatureNotBase64url},
      {"white space in base64url", envelope(P, Y.substr(0, 4) + " " + Y.substr(4), S),
       kPayloadNotBase64url},
      {"line break in base64url", envelope(P, Y, S.substr(0, 40) + "\\n" + S.substr(40)),
       kSignatureNotBase64url},
      {"impossible base64url length", envelope(P, impossibleLength(Y), S), kPayloadNotBase64url},
      {"non-zero trailing bits", envelope(P, Y, S.substr(0, S.size() - 1) + "R"),
       kSignatureNotBase64url},
      {"signature one byte short", envelope(P, Y, encodeUrl(rawSignature.substr(1))), kWrongLength},
      {"signature one byte long", envelope(P, Y, encodeUrl(rawSignature + '\0')), kWrongLength},
      {"signature left-padded", envelope(P, Y, encodeUrl('\0' + rawSignature)), kWrongLength},
      {"signature empty", envelope(P, Y, ""), kWrongLength},
      {"signature zero", envelope(P, Y, encodeUrl(std::string(64, '\0'))), kNoVerify},
      {"signature all ones", envelope(P, Y, encodeUrl(std::string(64, '\xff'))), kNoVerify},
      {"signature r and s swapped",
       envelope(P, Y, encodeUrl(rawSignature.substr(32) + rawSignature.substr(0, 32))), kNoVerify},
      {"signature of ES384 size", envelope(P, Y, encodeUrl(rawSignature + rawSignature.substr(0, 32))),
       kWrongLength},
      {"header empty", envelope("", Y, S), kHeaderNotJSON},
      {"not UTF-8", "{\"protected\":\"" + P + "\xff\",\"payload\":\"" + Y + "\",\"signature\":\"" +
                        S + "\"}", kNotJSON},
      {"nested too deep", members(pMember + "," + yMember + "," + sMember + R"(,"x":)" +
                                  std::string(40, '[') + std::string(40, ']')), kNotJSON},
      {"deeply nested", std::string(100000, '['), kNotJSON},
      {"deeply nested objects", [] {
         std::string text;
         for (int i = 0; i < 20000; ++i) text += R"({"a":)";
         return text;
       }(), kNotJSON},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(rejectionOf(key, c.envelope), HasSubstr(c.rejection));
  }
}

// Boost.JSON keeps the last of two equal member names, other readers the first: an envelope
// that names a member twice would let them read another payload than the one we verified.
TEST(SignedJSONServiceTest, RefusesEnvelopesThatNameAMemberTwice) {
  const auto key = p256()->getPublicKey();
  const jwstest::EncodedParts real =
      jwstest::splitEnvelope(SignedJSONService::signJSON(p256(), "the real body"));
  const std::string pMember = R"("protected":")" + real.protectedHeader + "\"";
  const std::string yMember = R"("payload":")" + real.payload + "\"";
  const std::string sMember = R"("signature":")" + real.signature + "\"";
  const std::string otherPayload = R"("payload":")" + encodeUrl("another body") + "\"";
  struct Case {
    const char* name;
    std::string members;
  };
  const Case cases[] = {
      {"payload twice, the last one signed", pMember + "," + otherPayload + "," + yMember + "," +
                                                 sMember},
      {"payload twice, the first one signed", pMember + "," + yMember + "," + otherPayload + "," +
                                                  sMember},
      {"payload twice, the same", pMember + "," + yMember + "," + yMember + "," + sMember},
      {"payload twice through an escape",
       pMember + "," + yMember + R"(,"p\u0061yload":"AAAA",)" + sMember},
      {"protected twice", pMember + "," + pMember + "," + yMember + "," + sMember},
      {"signature twice", pMember + "," + yMember + "," + sMember + "," + sMember},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(rejectionOf(key, "{" + c.members + "}"), HasSubstr("names a member twice"));
  }
}

// Changes that keep the envelope the same JSON value: accepting them is correct, because the
// signature covers the decoded member values, and the body must come back unchanged.
TEST(SignedJSONServiceTest, AcceptsSemanticallyIdenticalEnvelopes) {
  const auto key = p256()->getPublicKey();
  const std::string original = SignedJSONService::signJSON(p256(), "the real body");
  const jwstest::EncodedParts parts = jwstest::splitEnvelope(original);
  const std::string& P = parts.protectedHeader;
  const std::string& Y = parts.payload;
  const std::string& S = parts.signature;
  struct Case {
    const char* name;
    std::string envelope;
  };
  const Case cases[] = {
      {"white space between tokens", " {\n \"protected\" : \"" + P + "\",\r\n\t\"payload\":\"" + Y +
                                         "\" , \"signature\":\"" + S + "\" }\n"},
      {"member order",
       R"({"signature":")" + S + R"(","payload":")" + Y + R"(","protected":")" + P + "\"}"},
      {"escaped member name",
       R"({"protected":")" + P + R"(","p\u0061yload":")" + Y + R"(","signature":")" + S + "\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SignedJSONVerificationResult result =
        SignedJSONService::verifySignedJSON(key, c.envelope);
    EXPECT_EQ(result.getBodyAsString(), "the real body");
  }
}

TEST(SignedJSONServiceTest, MessagesCarryNoKeyOrEnvelopeMaterial) {
  const auto& keyPair = p256();
  const std::string envelope = SignedJSONService::signJSON(keyPair, "secret body");
  const jwstest::EncodedParts parts = jwstest::splitEnvelope(envelope);
  const auto otherKey = keyPairFor(core::KeyFactory::kECP384)->getPublicKey();
  for (const std::string& bad :
       {envelope, envelope.substr(0, envelope.size() - 2), envelope + " x"}) {
    for (const auto& key : {otherKey, core::KeyFactory::generateKeyPair(4)->getPublicKey()}) {
      const std::string message = rejectionOf(key, bad);
      EXPECT_FALSE(message.empty());
      EXPECT_THAT(message, ::testing::Not(HasSubstr(parts.payload)));
      EXPECT_THAT(message, ::testing::Not(HasSubstr(parts.signature.substr(0, 16))));
      EXPECT_THAT(message, ::testing::Not(HasSubstr("secret body")));
      EXPECT_THAT(message, ::testing::Not(HasSubstr(key->getFingerprint(core::HashUtil::kSHA256))));
    }
  }
}

}  // namespace
}  // namespace quarn::service
