/*
 * Checks that KeyFactory::parsePKCS8KeyPair reads one P-384 EC private key alike from PEM and DER,
 * plain and password-encrypted PKCS#8, and that each kind of failure throws its own exception
 * type. The fixture's SetUp runs the openssl command-line tool to write every form of a single
 * generated key into a per-test TestDirectory. It also writes the public key as the reference and
 * an Ed25519 key as an unsupported type. The tests load those files through contents().
 */
#include <gtest/gtest.h>

#include <string>

#include "quarn/core/CoreTestSupport.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/TestDirectory.h"

namespace quarn::core {
namespace {

using namespace quarn::core::testing;

constexpr char kPassword[] = "pkcs8-password";

// One EC key in every PKCS#8 form, written by the openssl tool.
class PKCS8KeyPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The leading space lets the option be appended directly after a file name.
    const std::string pass = std::string(" -passout pass:") + kPassword;
    // Every other file is derived from plain.pem, so all forms hold the same key, and SetUp makes
    // a fresh key for each test.
    openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out " + file("plain.pem"));
    openssl("pkcs8 -topk8 -nocrypt -in " + file("plain.pem") + " -outform DER -out " +
            file("plain.der"));
    openssl("pkcs8 -topk8 -v2 aes-256-cbc -in " + file("plain.pem") + pass + " -out " +
            file("encrypted.pem"));
    openssl("pkcs8 -topk8 -v2 aes-256-cbc -in " + file("plain.pem") + pass + " -outform DER -out " +
            file("encrypted.der"));
    openssl("pkey -in " + file("plain.pem") + " -pubout -out " + file("public.pem"));
    openssl("genpkey -algorithm ED25519 -out " + file("ed25519.pem"));
  }

  std::string file(const std::string& name) const { return directory_.file(name); }
  // Returns the file as SecureBytes, the input type parsePKCS8KeyPair takes.
  base::SecureBytes contents(const std::string& name) const {
    const std::vector<unsigned char> bytes = readFile(file(name));
    return base::SecureBytes(bytes.begin(), bytes.end());
  }

  io::testing::TestDirectory directory_;
};

TEST_F(PKCS8KeyPairTest, EveryFormGivesTheSameKey) {
  // The public key extracted by the tool is the reference that every form's public key must equal.
  const auto expected = KeyFactory::parseAsymmetricPublicKey(readFile(file("public.pem")));
  struct Case {
    const char* file;
    const char* password;
    int encoding;
  };
  const Case cases[] = {
      {"plain.pem", "", IKeyPair::kPEM},
      {"plain.der", "", IKeyPair::kDER},
      {"encrypted.pem", kPassword, IKeyPair::kPEM},
      {"encrypted.der", kPassword, IKeyPair::kDER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto pair =
        KeyFactory::parsePKCS8KeyPair(contents(c.file), secretOf(c.password), c.encoding);
    EXPECT_TRUE(pair->getPublicKey()->equals(*expected));
    EXPECT_EQ(pair->getPublicKey()->getCurveName(), "secp384r1");
  }
}

TEST_F(PKCS8KeyPairTest, FailuresRaiseTheirOwnTypes) {
  // Wrong or empty passwords on encrypted input raise SecurityFrameworkRuntimeException. Malformed
  // input, a wrong or unknown encoding, an Ed25519 key and a public key raise
  // IllegalArgumentException instead.
  EXPECT_THROW(
      KeyFactory::parsePKCS8KeyPair(contents("encrypted.pem"), secretOf("wrong"), IKeyPair::kPEM),
      exception::SecurityFrameworkRuntimeException);
  EXPECT_THROW(
      KeyFactory::parsePKCS8KeyPair(contents("encrypted.der"), secretOf(""), IKeyPair::kDER),
      exception::SecurityFrameworkRuntimeException);
  EXPECT_THROW(KeyFactory::parsePKCS8KeyPair(secretOf("garbage"), secretOf(""), IKeyPair::kPEM),
               exception::IllegalArgumentException);
  // PEM text declared as DER is refused rather than misread.
  EXPECT_THROW(KeyFactory::parsePKCS8KeyPair(contents("plain.pem"), secretOf(""), IKeyPair::kDER),
               exception::IllegalArgumentException);
  // 2 as the encoding is refused as an unknown value.
  EXPECT_THROW(KeyFactory::parsePKCS8KeyPair(contents("plain.pem"), secretOf(""), 2),
               exception::IllegalArgumentException);
  EXPECT_THROW(KeyFactory::parsePKCS8KeyPair(contents("ed25519.pem"), secretOf(""), IKeyPair::kPEM),
               exception::IllegalArgumentException);
  EXPECT_THROW(KeyFactory::parsePKCS8KeyPair(contents("public.pem"), secretOf(""), IKeyPair::kPEM),
               exception::IllegalArgumentException);
}

}  // namespace
}  // namespace quarn::core
