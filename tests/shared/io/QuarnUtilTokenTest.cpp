// Tokens: creating the gateway's identity, token files and Base64 token texts.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "QuarnUtilTestSupport.h"
#include "quarn/core/IKeyPair.h"
#include "quarn/core/TokenFactory.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/Base64Util.h"
#include "quarn/io/ReaderFactory.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::io {
namespace {

using quarn::core::IToken;
using test_support::ScratchDirectory;

constexpr const char* kPassword = "Tok3n-Pa55word-for-tests";

// What openssl makes of a token file opened with `password`.
test_support::CommandResult opensslPkcs12(const std::string& path, const std::string& password,
                                          const std::string& options) {
  return test_support::runCommand("openssl pkcs12 -in '" + path + "' -passin 'pass:" + password +
                                  "' " + options);
}

class QuarnUtilTokenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { token_ = QuarnUtil::createGatewayToken(kPassword); }
  static void TearDownTestSuite() { token_.reset(); }

  ScratchDirectory dir_;
  const std::string path_ = dir_.file("gateway.p12");
  static std::shared_ptr<IToken> token_;
};

std::shared_ptr<IToken> QuarnUtilTokenTest::token_;

TEST_F(QuarnUtilTokenTest, CreatedTokenIsUnlockedSelfSignedServerIdentity) {
  ASSERT_NE(token_, nullptr);
  EXPECT_TRUE(token_->isUnlocked());
  EXPECT_NE(token_->getKeyPair(), nullptr);
  const auto certificate = token_->getCertificate();
  EXPECT_EQ(certificate->getSubject()->getAttributeValues("O"),
            std::vector<std::string>{"Halvorn GmbH"});
  EXPECT_EQ(certificate->getSubject()->getAttributeValues("CN"),
            std::vector<std::string>{"ZRB Server"});
  EXPECT_EQ(certificate->getSubject()->toString(), certificate->getIssuer()->toString());
  EXPECT_EQ(certificate->getPublicKey()->getCurveName(), "prime256v1");
  // Validity value 10 means ten years.
  const std::int64_t days = (certificate->getNotAfter() - certificate->getNotBefore()) / 86400000;
  EXPECT_GE(days, 3650);
  EXPECT_LE(days, 3653);
}

TEST_F(QuarnUtilTokenTest, SavedTokenIsOwnerOnlyPKCS12ThatOpensslReads) {
  QuarnUtil::saveToken(path_, kPassword, token_);
  EXPECT_EQ(test_support::permissionsOf(path_), 0600u);

  const auto certificates = opensslPkcs12(path_, kPassword, "-nokeys");
  ASSERT_EQ(certificates.exitCode, 0) << certificates.output;
  EXPECT_NE(certificates.output.find("-----BEGIN CERTIFICATE-----"), std::string::npos);

  const auto keys = opensslPkcs12(path_, kPassword, "-nodes -nocerts");
  ASSERT_EQ(keys.exitCode, 0) << keys.output;
  EXPECT_NE(keys.output.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);

  const auto x509 = test_support::runCommand(
      "openssl pkcs12 -in '" + path_ + "' -passin 'pass:" + kPassword +
      "' -nokeys | openssl x509 -noout -subject -ext extendedKeyUsage,basicConstraints");
  ASSERT_EQ(x509.exitCode, 0) << x509.output;
  EXPECT_NE(x509.output.find("O = Halvorn GmbH"), std::string::npos) << x509.output;
  EXPECT_NE(x509.output.find("CN = ZRB Server"), std::string::npos) << x509.output;
  EXPECT_NE(x509.output.find("TLS Web Server Authentication"), std::string::npos) << x509.output;
  EXPECT_NE(x509.output.find("TLS Web Client Authentication"), std::string::npos) << x509.output;
  EXPECT_NE(x509.output.find("CA:FALSE"), std::string::npos) << x509.output;

  EXPECT_NE(opensslPkcs12(path_, "not-the-password", "-nokeys").exitCode, 0);
}

TEST_F(QuarnUtilTokenTest, SavingReplacesAnOldFileWhole) {
  test_support::writeFile(path_, std::string(200000, 'X'));
  chmod(path_.c_str(), 0644);

  QuarnUtil::saveToken(path_, kPassword, token_);

  const std::string content = test_support::readFile(path_);
  EXPECT_LT(content.size(), 200000u);
  EXPECT_EQ(content.find("XXXXXXXXXXXXXXXX"), std::string::npos);
  EXPECT_EQ(test_support::permissionsOf(path_), 0600u);
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"gateway.p12"});
  EXPECT_EQ(
      QuarnUtil::loadTokenFile(path_, kPassword)->getFingerprint(quarn::core::HashUtil::kSHA1),
      token_->getFingerprint(quarn::core::HashUtil::kSHA1));
}

// A key pair that only has a public half.
class PublicOnlyKeyPair : public quarn::core::IKeyPair {
 public:
  explicit PublicOnlyKeyPair(std::shared_ptr<quarn::core::IAsymmetricPublicKey> key)
      : key_(std::move(key)) {}
  std::shared_ptr<quarn::core::IAsymmetricPublicKey> getPublicKey() const override { return key_; }

 private:
  std::shared_ptr<quarn::core::IAsymmetricPublicKey> key_;
};

// A token whose private key the serializer cannot get at.
class ForeignToken : public IToken {
 public:
  explicit ForeignToken(std::shared_ptr<IToken> real) : real_(std::move(real)) {}
  void unlock(const quarn::base::SecureBytes&) override {}
  bool isUnlocked() const override { return true; }
  std::shared_ptr<quarn::core::ICertificate> getCertificate() const override {
    return real_->getCertificate();
  }
  std::shared_ptr<quarn::core::IAsymmetricPublicKey> getPublicKey() const override {
    return real_->getPublicKey();
  }
  std::shared_ptr<quarn::core::IKeyPair> getKeyPair() const override {
    return std::make_shared<PublicOnlyKeyPair>(real_->getPublicKey());
  }
  std::string getFingerprint(quarn::core::HashUtil::HashAlgorithm algorithm) const override {
    return real_->getFingerprint(algorithm);
  }

 private:
  std::shared_ptr<IToken> real_;
};

TEST_F(QuarnUtilTokenTest, FailedSaveLeavesTheOldFileAsItWas) {
  QuarnUtil::saveToken(path_, kPassword, token_);
  const std::string before = test_support::readFile(path_);
  const auto locked = quarn::core::TokenFactory::parseTokenFromReader(
      quarn::io::ReaderFactory::createFileReader(path_),
      quarn::base::SecureBytes(kPassword, kPassword + std::strlen(kPassword)));
  ASSERT_FALSE(locked->isUnlocked());

  const struct {
    const char* name;
    std::shared_ptr<IToken> token;
    std::string password;
  } cases[] = {
      {"locked token", locked, kPassword},
      {"empty password", token_, ""},
      {"null token", nullptr, kPassword},
      {"token the serializer cannot read", std::make_shared<ForeignToken>(token_), kPassword},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(QuarnUtil::saveToken(path_, c.password, c.token), std::exception);
    // Compared as a whole; a byte dump of a token would drown the report.
    EXPECT_TRUE(test_support::readFile(path_) == before);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"gateway.p12"});
  }
}

TEST_F(QuarnUtilTokenTest, SavingIntoAMissingDirectoryFailsWithoutAFile) {
  EXPECT_THROW(QuarnUtil::saveToken(dir_.file("missing/gateway.p12"), kPassword, token_),
               quarn::exception::IOException);
  EXPECT_TRUE(dir_.entries().empty());
}

TEST_F(QuarnUtilTokenTest, FileAndBase64FormsLoadBackUnlocked) {
  QuarnUtil::saveToken(path_, kPassword, token_);
  const std::string text = QuarnUtil::tokenToBase64(token_, kPassword);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);

  const struct {
    const char* name;
    std::function<std::shared_ptr<IToken>()> load;
  } cases[] = {
      {"file", [&] { return QuarnUtil::loadTokenFile(path_, kPassword); }},
      {"Base64", [&] { return QuarnUtil::tokenFromBase64(text, kPassword); }},
      // Base64 of the very file: both forms are one format.
      {"Base64 of the file",
       [&] {
         return QuarnUtil::tokenFromBase64(
             quarn::io::Base64Util::encode(test_support::readFile(path_)), kPassword);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto loaded = c.load();
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->isUnlocked());
    EXPECT_NE(loaded->getKeyPair(), nullptr);
    EXPECT_TRUE(loaded->getCertificate()->equals(*token_->getCertificate()));
    EXPECT_TRUE(loaded->getPublicKey()->equals(*token_->getPublicKey()));
    // A loaded token serialises again into a text that loads.
    EXPECT_TRUE(QuarnUtil::tokenFromBase64(QuarnUtil::tokenToBase64(loaded, kPassword), kPassword)
                    ->getPublicKey()
                    ->equals(*token_->getPublicKey()));
  }
}

TEST_F(QuarnUtilTokenTest, Base64TokenIsReadableByOpenssl) {
  const std::string text = QuarnUtil::tokenToBase64(token_, kPassword);
  const std::string decodedPath = dir_.file("decoded.p12");
  const auto decoded = quarn::io::Base64Util::decode(text);
  test_support::writeFile(decodedPath, std::string(decoded.begin(), decoded.end()));
  EXPECT_EQ(opensslPkcs12(decodedPath, kPassword, "-nokeys").exitCode, 0);
}

TEST_F(QuarnUtilTokenTest, WrongInputRaisesThePlatformsExceptions) {
  QuarnUtil::saveToken(path_, kPassword, token_);
  const std::string text = QuarnUtil::tokenToBase64(token_, kPassword);
  const std::string notAToken = dir_.file("not-a-token.p12");
  test_support::writeFile(notAToken, "this is no PKCS#12 structure");

  EXPECT_THROW(QuarnUtil::loadTokenFile(path_, "wrong password"),
               quarn::exception::SecurityFrameworkRuntimeException);
  EXPECT_THROW(QuarnUtil::tokenFromBase64(text, "wrong password"),
               quarn::exception::SecurityFrameworkRuntimeException);
  EXPECT_THROW(QuarnUtil::loadTokenFile(dir_.file("missing.p12"), kPassword),
               quarn::exception::FileNotFoundException);
  EXPECT_THROW(QuarnUtil::loadTokenFile(notAToken, kPassword),
               quarn::exception::TokenParsingException);
  EXPECT_THROW(QuarnUtil::tokenFromBase64("aGVsbG8gd29ybGQ=", kPassword),
               quarn::exception::TokenParsingException);
  EXPECT_THROW(QuarnUtil::tokenFromBase64("*not Base64*", kPassword),
               quarn::exception::IllegalArgumentException);
}

TEST_F(QuarnUtilTokenTest, KeyPairFileOfTheTokensKey) {
  QuarnUtil::saveToken(path_, kPassword, token_);
  const std::string keyPath = dir_.file("gateway.key");
  const auto exported = opensslPkcs12(
      path_, kPassword,
      "-nocerts -passout 'pass:" + std::string(kPassword) + "' -out '" + keyPath + "'");
  ASSERT_EQ(exported.exitCode, 0) << exported.output;

  const auto keyPair = QuarnUtil::loadKeyPairFile(keyPath, kPassword);
  EXPECT_TRUE(keyPair->getPublicKey()->equals(*token_->getPublicKey()));
  EXPECT_THROW(QuarnUtil::loadKeyPairFile(keyPath, "wrong password"),
               quarn::exception::QuarnException);
}

}  // namespace
}  // namespace zrb::io
