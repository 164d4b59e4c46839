// Public keys: key texts, short ids, normalisation and key files.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QuarnUtilTestSupport.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/exception/Exceptions.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::io {
namespace {

using quarn::core::IAsymmetricPublicKey;
using quarn::core::KeyFactory;
using test_support::FakePublicKey;
using test_support::LogCapture;
using test_support::ScratchDirectory;

// Generates a fresh key pair of the given KeyFactory type and keeps only its public half.
std::shared_ptr<IAsymmetricPublicKey> generatePublicKey(int keyType) {
  return KeyFactory::generateKeyPair(keyType)->getPublicKey();
}

// The cases expect the id to be the Base64 of the last 9 + (L mod 3) bytes of the encoding, or of
// the whole encoding when it is no longer than that; the bytes before such a tail are a multiple
// of 3, so the tail's Base64 lines up with the end of the full text.
TEST(QuarnUtilShortKeyIdTest, KnownAnswers) {
  struct Case {
    const char* name;
    std::string encoding;
    const char* expected;
  };
  // 81 is a multiple of 3, so each case's prefix ends on a Base64 group boundary.
  const std::string filler(81, 'x');
  const Case cases[] = {
      // 91 bytes (a P-256 key): L mod 3 = 1, so the last 10 bytes.
      {"91 bytes", filler + "QRSTUVWXYZ", "UVJTVFVWV1hZWg=="},
      // 90 bytes: the last 9, no padding.
      {"90 bytes", filler + "QRSTUVWXY", "UVJTVFVWV1hZ"},
      // 92 bytes: the last 11.
      {"92 bytes", filler + "PQRSTUVWXYZ", "UFFSU1RVVldYWVo="},
      {"12 bytes", "abcdefghijkl", "ZGVmZ2hpamts"},
      // Shorter than the tail it would take: the whole key.
      {"11 bytes", "abcdefghijk", "YWJjZGVmZ2hpams="},
      {"10 bytes", "abcdefghij", "YWJjZGVmZ2hpag=="},
      {"5 bytes", "ABCDE", "QUJDREU="},
      {"empty", "", ""},
  };
  // SCOPED_TRACE labels any failure with the case name, since the loop runs every case inside one
  // test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = std::make_shared<FakePublicKey>(c.encoding);
    const std::string id = QuarnUtil::shortKeyId(key);
    EXPECT_EQ(id, c.expected);
    // The id is always the tail of the full key text, so a reader can find the user by it.
    const std::string text = QuarnUtil::encodePublicKey(key);
    ASSERT_LE(id.size(), text.size());
    EXPECT_EQ(text.substr(text.size() - id.size()), id);
  }
}

// The lengths follow from the Base64 rule the known answers show: 9 tail bytes give 12 characters,
// 10 or 11 give 16 with padding, so the P-384 case expects an encoding length divisible by 3.
TEST(QuarnUtilShortKeyIdTest, RealKeysGiveTheTailOfTheirText) {
  const struct {
    int keyType;
    std::size_t idLength;
  } cases[] = {{KeyFactory::kECP256, 16},
               {KeyFactory::kECP384, 12},
               {KeyFactory::kECP521, 16},
               {KeyFactory::kECBrainpoolP512, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyType);
    const auto key = generatePublicKey(c.keyType);
    const std::string text = QuarnUtil::encodePublicKey(key);
    const std::string id = QuarnUtil::shortKeyId(key);
    EXPECT_EQ(id.size(), c.idLength);
    EXPECT_EQ(text.substr(text.size() - id.size()), id);
  }
}

// Each of the six curves must encode to a single line, decode through both the checked and the
// unchecked path to the same bytes, and re-encode to the identical text.
TEST(QuarnUtilKeyTextTest, EncodeDecodeRoundTripOnEveryCurve) {
  for (const int keyType :
       {KeyFactory::kECP256, KeyFactory::kECP384, KeyFactory::kECP521, KeyFactory::kECBrainpoolP256,
        KeyFactory::kECBrainpoolP384, KeyFactory::kECBrainpoolP512}) {
    SCOPED_TRACE(keyType);
    const auto key = generatePublicKey(keyType);
    const std::string text = QuarnUtil::encodePublicKey(key);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);

    const auto decoded = QuarnUtil::decodePublicKey(text);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->getEncoded(), key->getEncoded());
    EXPECT_EQ(QuarnUtil::decodePublicKeyWithoutValidityCheck(text)->getEncoded(),
              key->getEncoded());
    EXPECT_EQ(QuarnUtil::encodePublicKey(decoded), text);
  }
}

// Each bad text must fail in all three decoders with the platform's QuarnException family rather
// than a program exception.
TEST(QuarnUtilKeyTextTest, BadTextRaisesThePlatformsException) {
  // A real P-256 key text supplies the truncated case: its first 60 characters are valid Base64
  // but not a whole key.
  const std::string goodText = QuarnUtil::encodePublicKey(generatePublicKey(KeyFactory::kECP256));
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not Base64", "this is *not* Base64!"},
      {"Base64 of no key", "aGVsbG8gd29ybGQ="},
      {"empty", ""},
      {"truncated key", goodText.substr(0, 60)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(QuarnUtil::decodePublicKey(c.text), quarn::exception::QuarnException);
    EXPECT_THROW(QuarnUtil::decodePublicKeyWithoutValidityCheck(c.text),
                 quarn::exception::QuarnException);
    EXPECT_THROW(QuarnUtil::parsePublicKeyText(c.text), quarn::exception::QuarnException);
  }
}

// parsePublicKeyText must accept a PEM block even after leading text, as well as the bare
// single-line Base64 from encodePublicKey.
TEST(QuarnUtilKeyTextTest, ParsePublicKeyTextTakesPEMOrBase64) {
  const auto key = generatePublicKey(KeyFactory::kECP384);
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"PEM", key->toPEM()},
      {"PEM after other text", "comment line\n" + key->toPEM()},
      {"Base64", QuarnUtil::encodePublicKey(key)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(QuarnUtil::parsePublicKeyText(c.text)->equals(*key));
  }
}

TEST(QuarnUtilKeyTextTest, NullKeysAreRefusedByName) {
  // Captureless lambdas convert to plain function pointers, so the three calls fit one
  // initializer_list and share one check of the message naming 'public key'.
  for (const auto& call : std::initializer_list<void (*)()>{
           [] { QuarnUtil::encodePublicKey(nullptr); },
           [] { QuarnUtil::shortKeyId(nullptr); },
           [] { QuarnUtil::normalizePublicKey(nullptr); },
       }) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const zrb::exception::IllegalArgumentException& e) {
      EXPECT_STREQ(e.what(), "Invalid (smart) null pointer argument for: 'public key'");
    }
  }
}

// A key already on a named curve must come back equal, and the empty capture shows normalising it
// wrote no log line.
TEST(QuarnUtilNormalizeTest, NamedCurveKeyComesBackEqualWithoutLogging) {
  const LogCapture log;
  const auto key = generatePublicKey(KeyFactory::kECP256);
  const auto normalized = QuarnUtil::normalizePublicKey(key);
  ASSERT_NE(normalized, nullptr);
  EXPECT_TRUE(normalized->equals(*key));
  EXPECT_TRUE(log.lines().empty());
}

TEST(QuarnUtilNormalizeTest, KeyWithExplicitParametersGetsItsCurveName) {
  const ScratchDirectory dir;
  const std::string privatePath = dir.file("explicit.key");
  const std::string publicPath = dir.file("explicit.pub");
  // openssl writes a P-256 private key, then its public key with the curve's parameters spelled
  // out instead of named; the paths are quoted for the shell.
  const auto made =
      test_support::runCommand("openssl ecparam -name prime256v1 -genkey -noout -out '" +
                               privatePath + "' && openssl ec -in '" + privatePath +
                               "' -pubout -param_enc explicit -out '" + publicPath + "'");
  ASSERT_EQ(made.exitCode, 0) << made.output;

  const auto explicitKey = QuarnUtil::loadPublicKey(publicPath);
  const auto normalized = QuarnUtil::normalizePublicKey(explicitKey);
  EXPECT_EQ(normalized->getCurveName(), "prime256v1");
  // Naming the curve changes the encoded key, so the result no longer equals the
  // explicit-parameter input even though the point is the same.
  EXPECT_FALSE(normalized->equals(*explicitKey));
  // The same point under the curve's name is what a named-curve client presents.
  const auto namedPem = test_support::runCommand("openssl ec -in '" + privatePath + "' -pubout");
  ASSERT_EQ(namedPem.exitCode, 0);
  // runCommand merges standard error into the output, so the text is cut at the PEM header before
  // it is parsed.
  EXPECT_TRUE(normalized->equals(*QuarnUtil::parsePublicKeyText(
      namedPem.output.substr(namedPem.output.find("-----BEGIN PUBLIC KEY-----")))));
}

// FakePublicKey reports no curve name, so normalisation cannot name it; the same pointer must come
// back, with exactly one warning line.
TEST(QuarnUtilNormalizeTest, UnnamableKeyIsKeptAndWarnedAboutByFingerprint) {
  const LogCapture log;
  const auto key = std::make_shared<FakePublicKey>("no curve parameters here");
  const auto result = QuarnUtil::normalizePublicKey(key);
  EXPECT_EQ(result, key);

  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("WARN"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("Cannot normalize public key: "), std::string::npos) << lines[0];
  // The fingerprint by which users are looked up (SHA-256, algorithm 2).
  EXPECT_NE(lines[0].find(", fingerprint: fake-fingerprint-2"), std::string::npos) << lines[0];
}

// Google Test builds a fresh fixture for each test, so each test gets its own scratch directory
// and a newly generated P-256 key.
class QuarnUtilKeyFileTest : public ::testing::Test {
 protected:
  ScratchDirectory dir_;
  const std::shared_ptr<IAsymmetricPublicKey> key_ = generatePublicKey(KeyFactory::kECP256);
};

TEST_F(QuarnUtilKeyFileTest, SavedKeyLoadsBackAndIsStandardPEM) {
  const std::string path = dir_.file("kvr.pub");
  // The key must load back equal, and openssl's text dump must parse the file and show the
  // prime256v1 curve name, so other tools can read the saved PEM.
  QuarnUtil::savePublicKey(key_, path);
  EXPECT_TRUE(QuarnUtil::loadPublicKey(path)->equals(*key_));

  const auto openssl =
      test_support::runCommand("openssl pkey -pubin -in '" + path + "' -noout -text");
  EXPECT_EQ(openssl.exitCode, 0) << openssl.output;
  EXPECT_NE(openssl.output.find("prime256v1"), std::string::npos) << openssl.output;
}

TEST_F(QuarnUtilKeyFileTest, SavingReplacesAnOldFileWhole) {
  const std::string path = dir_.file("kvr.pub");
  // The 20000-byte old file is far longer than a P-256 PEM, so an exact match proves the old bytes
  // were cut away, and the entries check shows no side file was left.
  test_support::writeFile(path, std::string(20000, 'O'));
  QuarnUtil::savePublicKey(key_, path);
  EXPECT_EQ(test_support::readFile(path), key_->toPEM());
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"kvr.pub"});
}

TEST_F(QuarnUtilKeyFileTest, CertificateFileGivesItsKey) {
  // createGatewayToken supplies a real certificate; it is saved once as PEM through
  // saveCertificate and once as raw DER bytes, and loadPublicKey must give the token's key from
  // either form.
  const auto token = QuarnUtil::createGatewayToken("certificate-key-password");
  const auto certificate = token->getCertificate();
  const std::string pemPath = dir_.file("cert.pem");
  const std::string derPath = dir_.file("cert.der");
  QuarnUtil::saveCertificate(pemPath, certificate);
  const auto& der = certificate->getEncoded();
  test_support::writeFile(derPath, std::string(der.begin(), der.end()));

  for (const std::string& path : {pemPath, derPath}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(QuarnUtil::loadPublicKey(path)->equals(*token->getPublicKey()));
  }
}

TEST_F(QuarnUtilKeyFileTest, UnusableFilesRaiseThePlatformsException) {
  const std::string garbage = dir_.file("garbage.pub");
  test_support::writeFile(garbage, "neither a key nor a certificate");
  EXPECT_THROW(QuarnUtil::loadPublicKey(garbage), quarn::exception::QuarnException);
  // A missing file is told apart from an unreadable one by the narrower FileNotFoundException.
  EXPECT_THROW(QuarnUtil::loadPublicKey(dir_.file("missing.pub")),
               quarn::exception::FileNotFoundException);
}

}  // namespace
}  // namespace zrb::io
