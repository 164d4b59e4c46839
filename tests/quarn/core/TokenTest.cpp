/*
 * Exercises token creation, unlocking, PKCS#12 serialisation and parsing. createToken builds a
 * self-signed TLS client and server token on a chosen curve. A new token starts locked, and unlock
 * with its password must come before getKeyPair or serialisation. serialize writes the token
 * through TokenSerializer into a memory writer, and parse reads it back through TokenFactory. The
 * file tests write into a TestDirectory and check the result with the openssl tool.
 * mismatchedContainer builds by hand a PKCS#12 file that the tool refuses to make.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "quarn/core/CoreTestSupport.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/core/OpenSSLHandles.h"
#include "quarn/core/TokenFactory.h"
#include "quarn/core/TokenSerializer.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/ReaderFactory.h"
#include "quarn/io/TestDirectory.h"
#include "quarn/io/WriterFactory.h"

namespace quarn::core {
namespace {

using namespace quarn::core::testing;

// The password contains a space, which is why passin and the passout options wrap it in single
// quotes for the shell.
constexpr char kPassword[] = "Sesam-oeffne-dich 42";
// The iteration count used for serialisation. SavedTokenIsReadableByOpenSSL searches openssl's
// output for "Iteration 50000", so the two must change together.
constexpr int kIterations = 50000;

std::shared_ptr<IToken> createToken(int keyType = KeyFactory::kECP256,
                                    const std::string& password = kPassword) {
  // The 10 is the validity that CertificateCarriesTheRequestedFields checks as 3652 to 3653 days.
  // PasswordPolicy(0) accepts even a one-character password, as
  // PasswordPolicyAndArgumentsAreChecked shows.
  return TokenFactory::createSelfSignedTLSClientServerToken(
      keyType, "Halvorn GmbH", "ZRB Server", 10, secretOf(password), PasswordPolicy(0),
      kDefaultOpenSSLIterations);
}

base::SecureBytes serialize(const std::shared_ptr<IToken>& token,
                            const std::string& password = kPassword) {
  const auto writer = io::WriterFactory::createMemoryWriter();
  // The serializer is a temporary: serializeToken runs before it is destroyed, and getBytes reads
  // the writer afterwards.
  TokenSerializer(token, writer)
      .serializeToken(secretOf(password), PasswordPolicy(0), TokenSerializer::kPKCS12, kIterations);
  return writer->getBytes();
}

std::shared_ptr<IToken> parse(const base::SecureBytes& bytes,
                              const std::string& password = kPassword) {
  return TokenFactory::parseTokenFromReader(io::ReaderFactory::createMemoryReader(bytes),
                                            secretOf(password));
}

// "AB:CD:..." as openssl prints fingerprints, to the layer's lower-case hex.
std::string plainHex(std::string text) {
  // Drops the colons and lowercases each character, so "AB:CD" becomes "abcd". The cast to
  // unsigned char keeps bytes above 127 from reaching std::tolower as negative values.
  text.erase(std::remove(text.begin(), text.end(), ':'), text.end());
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

class TokenFileTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return directory_.file(name); }
  std::string passin() const { return " -passin pass:'" + std::string(kPassword) + "'"; }

  io::testing::TestDirectory directory_;
};

TEST(TokenTest, NewTokenIsLockedUntilItsPasswordUnlocksIt) {
  const auto token = createToken();
  EXPECT_FALSE(token->isUnlocked());
  EXPECT_THROW(token->getKeyPair(), exception::IllegalStateException);
  // Serialising a locked token fails the same way getKeyPair does.
  EXPECT_THROW(serialize(token), exception::IllegalStateException);

  // Wrong, empty and one-character-longer passwords all fail and leave the token locked. The
  // longer one shows that matching a prefix is not enough.
  EXPECT_THROW(token->unlock(secretOf("wrong")), exception::SecurityFrameworkRuntimeException);
  EXPECT_THROW(token->unlock(secretOf("")), exception::SecurityFrameworkRuntimeException);
  EXPECT_THROW(token->unlock(secretOf(std::string(kPassword) + "x")),
               exception::SecurityFrameworkRuntimeException);
  EXPECT_FALSE(token->isUnlocked());

  token->unlock(secretOf(kPassword));
  EXPECT_TRUE(token->isUnlocked());
  // Once unlocked, the key pair and the certificate carry the token's public key, and the token
  // fingerprint is the certificate's.
  EXPECT_TRUE(token->getKeyPair()->getPublicKey()->equals(*token->getPublicKey()));
  EXPECT_TRUE(token->getCertificate()->getPublicKey()->equals(*token->getPublicKey()));
  EXPECT_EQ(token->getFingerprint(HashUtil::kSHA1),
            token->getCertificate()->getFingerprint(HashUtil::kSHA1));
}

TEST(TokenTest, CertificateCarriesTheRequestedFields) {
  const auto token = createToken();
  const auto certificate = token->getCertificate();
  // toString lists CN before O, while openssl prints them in the opposite order further down.
  EXPECT_EQ(certificate->getSubject()->toString(), "CN=ZRB Server,O=Halvorn GmbH");
  EXPECT_EQ(certificate->getIssuer()->toString(), "CN=ZRB Server,O=Halvorn GmbH");
  const std::int64_t validity = certificate->getNotAfter() - certificate->getNotBefore();
  constexpr std::int64_t kDay = 24LL * 3600 * 1000;
  // Ten years of 365 days plus two or three leap days give 3652 or 3653 days, given here in
  // milliseconds.
  EXPECT_GE(validity, 3652 * kDay);
  EXPECT_LE(validity, 3653 * kDay);
  const std::string serial = certificate->getSerialNumber();
  // 128 bits are 32 hex digits. The lower bound of 20 still allows up to 12 leading zero digits to
  // be dropped.
  EXPECT_GE(serial.size(), 20u);  // 128 random bits; leading zero nibbles are rare
  EXPECT_LE(serial.size(), 32u);
  EXPECT_EQ(serial.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // Two tokens must not share a serial number.
  EXPECT_NE(serial, createToken()->getCertificate()->getSerialNumber());
}

TEST(TokenTest, PasswordPolicyAndArgumentsAreChecked) {
  EXPECT_THROW(createToken(KeyFactory::kECP256, ""), exception::IllegalArgumentException);
  // 3 as the key type is refused.
  EXPECT_THROW(createToken(3), exception::IllegalArgumentException);
  EXPECT_THROW(PasswordPolicy(1).check(secretOf("x")), exception::IllegalArgumentException);
  EXPECT_NO_THROW(PasswordPolicy(0).check(secretOf("x")));

  const auto token = createToken();
  token->unlock(secretOf(kPassword));
  const auto writer = io::WriterFactory::createMemoryWriter();
  TokenSerializer serializer(token, writer);
  try {
    // The empty password is refused even under PasswordPolicy(0), so this refusal does not come
    // from the policy.
    serializer.serializeToken(secretOf(""), PasswordPolicy(0), TokenSerializer::kPKCS12,
                              kIterations);
    ADD_FAILURE() << "empty password accepted";
  } catch (const exception::IllegalArgumentException&) {
  }
  EXPECT_THROW(serializer.serializeToken(secretOf(kPassword), PasswordPolicy(0), 2, kIterations),
               exception::IllegalArgumentException);
  EXPECT_THROW(serializer.serializeToken(secretOf(kPassword), PasswordPolicy(0),
                                         TokenSerializer::kPKCS12, 0),
               exception::IllegalArgumentException);
  // None of the refused calls wrote anything, so the arguments are checked before any output is
  // produced.
  EXPECT_TRUE(writer->getBytes().empty());
  EXPECT_THROW(TokenSerializer(nullptr, writer), exception::IllegalArgumentException);
  EXPECT_THROW(TokenSerializer(token, nullptr), exception::IllegalArgumentException);
}

TEST_F(TokenFileTest, SavedTokenIsReadableByOpenSSL) {
  const auto token = createToken();
  token->unlock(secretOf(kPassword));
  const std::string path = file("token.p12");
  TokenSerializer(
      token, io::WriterFactory::createFileWriter(path, io::WriterFactory::FileMode::kOwnerOnly))
      .serializeToken(secretOf(kPassword), PasswordPolicy(0), TokenSerializer::kPKCS12,
                      kIterations);

  // openssl's -info output reports the MAC and the encryption of each bag without printing keys.
  const std::string info = openssl("pkcs12 -in " + path + passin() + " -info -nokeys -noout");
  EXPECT_NE(info.find("MAC: sha256, Iteration 50000"), std::string::npos) << info;
  // Both bags: the key bag and the encrypted certificate bag.
  std::size_t pbes2 = 0;
  // Counts the hits by restarting the search one character past each match.
  for (std::size_t at =
           info.find("PBES2, PBKDF2, AES-256-CBC, Iteration 50000, PRF hmacWithSHA256");
       at != std::string::npos;
       at = info.find("PBES2, PBKDF2, AES-256-CBC, Iteration 50000, PRF hmacWithSHA256", at + 1)) {
    ++pbes2;
  }
  EXPECT_EQ(pbes2, 2u) << info;

  openssl("pkcs12 -in " + path + passin() + " -nokeys -clcerts -out " + file("cert.pem"));
  const std::string text = openssl("x509 -in " + file("cert.pem") + " -noout -text");
  for (const char* expected :
       {"Version: 3 (0x2)", "Signature Algorithm: ecdsa-with-SHA256",
        "Subject: O = Halvorn GmbH, CN = ZRB Server", "Issuer: O = Halvorn GmbH, CN = ZRB Server",
        "X509v3 Basic Constraints: critical", "CA:FALSE", "X509v3 Key Usage: critical",
        "Digital Signature", "TLS Web Server Authentication, TLS Web Client Authentication",
        "ASN1 OID: prime256v1"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // Certificate signing must be absent from the key usage, in line with CA:FALSE.
  EXPECT_EQ(text.find("Certificate Sign"), std::string::npos);
  const std::string fingerprint =
      openssl("x509 -in " + file("cert.pem") + " -noout -fingerprint -sha1");
  // openssl prints the fingerprint as "SHA1 Fingerprint=" followed by 20 bytes as colon-separated
  // pairs: 40 hex digits plus 19 colons give the 59 characters taken.
  EXPECT_EQ(plainHex(fingerprint.substr(fingerprint.find('=') + 1, 59)),
            token->getFingerprint(HashUtil::kSHA1));

  openssl("pkcs12 -in " + path + passin() + " -nocerts -nodes -out " + file("key.pem"));
  const std::string publicKey = openssl("pkey -in " + file("key.pem") + " -pubout");
  // The public key taken from the saved private key must match the token's PEM text exactly.
  EXPECT_EQ(publicKey, token->getPublicKey()->toPEM());

  // With a wrong password the tool must exit with a non-zero code.
  EXPECT_NE(runCommand("openssl pkcs12 -in " + path + " -passin pass:wrong -noout").exitCode, 0);
}

TEST_F(TokenFileTest, SavedTokenParsesBackUnderTheSamePassword) {
  const auto token = createToken();
  token->unlock(secretOf(kPassword));
  const std::string path = file("token.p12");
  TokenSerializer(token, io::WriterFactory::createFileWriter(path))
      .serializeToken(secretOf(kPassword), PasswordPolicy(0), TokenSerializer::kPKCS12,
                      kIterations);

  const auto parsed = TokenFactory::parseTokenFromReader(io::ReaderFactory::createFileReader(path),
                                                         secretOf(kPassword));
  // A parsed token starts locked, but its fingerprint comes from the certificate, which is
  // readable without unlocking.
  EXPECT_FALSE(parsed->isUnlocked());
  EXPECT_EQ(parsed->getFingerprint(HashUtil::kSHA1), token->getFingerprint(HashUtil::kSHA1));
  EXPECT_THROW(parsed->unlock(secretOf("wrong")), exception::SecurityFrameworkRuntimeException);
  parsed->unlock(secretOf(kPassword));
  EXPECT_TRUE(parsed->getKeyPair()->getPublicKey()->equals(*token->getPublicKey()));
  // The parsed private key is the original one: each public key verifies the other's handle.
  EXPECT_EQ(
      EVP_PKEY_eq(privateKeyHandle(*parsed->getKeyPair()), publicKeyHandle(*token->getPublicKey())),
      1);
}

TEST(TokenTest, EveryKeyTypeSerialisesAndParsesBack) {
  // The other curves; the remaining tests use P-256.
  for (const int keyType : {KeyFactory::kECP384, KeyFactory::kECP521, KeyFactory::kECBrainpoolP256,
                            KeyFactory::kECBrainpoolP512}) {
    SCOPED_TRACE(keyType);
    const auto token = createToken(keyType);
    token->unlock(secretOf(kPassword));
    const auto parsed = parse(serialize(token));
    EXPECT_EQ(parsed->getFingerprint(HashUtil::kSHA1), token->getFingerprint(HashUtil::kSHA1));
    EXPECT_EQ(parsed->getPublicKey()->getCurveName(), token->getPublicKey()->getCurveName());
  }
}

TEST(TokenTest, ParsingFailuresRaiseTheirOwnTypes) {
  const auto token = createToken();
  token->unlock(secretOf(kPassword));
  const base::SecureBytes good = serialize(token);

  try {
    parse(good, "wrong password");
    ADD_FAILURE() << "wrong password accepted";
  } catch (const exception::SecurityFrameworkRuntimeException& e) {
    // The same text covers a wrong password and a damaged file, so the message does not reveal
    // which one occurred.
    EXPECT_STREQ(e.what(), "cannot open token: wrong password or damaged file");
  }
  EXPECT_THROW(parse(good, ""), exception::SecurityFrameworkRuntimeException);
  // The explicit length 6 keeps the embedded NUL byte in the password, and such a password is
  // refused as well.
  EXPECT_THROW(parse(good, std::string("Sesam\0", 6)),
               exception::SecurityFrameworkRuntimeException);

  base::SecureBytes truncated(good.begin(), good.begin() + good.size() / 2);
  base::SecureBytes flipped = good;
  // XOR with 0x55 changes four bits of the middle byte.
  flipped[good.size() / 2] ^= 0x55;
  EXPECT_THROW(parse(secretOf("not a token at all")), exception::TokenParsingException);
  EXPECT_THROW(parse(base::SecureBytes{}), exception::TokenParsingException);
  EXPECT_THROW(parse(truncated), exception::TokenParsingException);
  // A damaged byte inside is either no structure any more or fails the MAC; never a token.
  EXPECT_THROW(parse(flipped), exception::QuarnException);
  // No failure path may leave errors on the OpenSSL queue.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(TokenFileTest, ForeignTokensAreReadOrRefusedByContent) {
  // The tool makes a P-256 key and a self-signed certificate, then three PKCS#12 files holding
  // both, only the key, or only the certificate.
  openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + file("k.pem") +
          " -subj /CN=Other -days 30 -out " + file("c.pem"));
  const std::string pass = " -passout pass:'" + std::string(kPassword) + "'";
  openssl("pkcs12 -export -inkey " + file("k.pem") + " -in " + file("c.pem") + pass + " -out " +
          file("full.p12"));
  openssl("pkcs12 -export -inkey " + file("k.pem") + " -nocerts" + pass + " -out " +
          file("keyonly.p12"));
  openssl("pkcs12 -export -in " + file("c.pem") + " -nokeys" + pass + " -out " +
          file("certonly.p12"));

  const auto read = [&](const std::string& name) {
    return TokenFactory::parseTokenFromReader(io::ReaderFactory::createFileReader(file(name)),
                                              secretOf(kPassword));
  };
  const auto full = read("full.p12");
  EXPECT_EQ(full->getCertificate()->getSubject()->toString(), "CN=Other");
  // A container lacking the key or the certificate is a token failure, while a missing file raises
  // FileNotFoundException.
  EXPECT_THROW(read("keyonly.p12"), exception::TokenException);
  EXPECT_THROW(read("certonly.p12"), exception::TokenException);
  EXPECT_THROW(read("absent.p12"), exception::FileNotFoundException);
}

// A PKCS#12 file whose key and certificate carry the same local key id but do not belong
// together; the openssl tool refuses to make one.
base::SecureBytes mismatchedContainer(const std::string& password) {
  // The certificate comes from another token and the key is freshly generated, so the two can
  // never match.
  const auto other = createToken();
  const auto keyPair = KeyFactory::generateKeyPair(KeyFactory::kECP256);
  // PKCS12_add_cert and PKCS12_add_key create the bag stack when it is null and append to it.
  STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
  unsigned char id[] = {1, 2, 3, 4};
  PKCS12_SAFEBAG* certificateBag =
      PKCS12_add_cert(&bags, certificateHandle(*other->getCertificate()));
  PKCS12_SAFEBAG* keyBag =
      PKCS12_add_key(&bags, privateKeyHandle(*keyPair), 0, 1000, NID_aes_256_cbc, password.c_str());
  // The same local key id on both bags claims that they belong together.
  EXPECT_EQ(PKCS12_add_localkeyid(certificateBag, id, sizeof id), 1);
  EXPECT_EQ(PKCS12_add_localkeyid(keyBag, id, sizeof id), 1);
  STACK_OF(PKCS7)* safes = nullptr;
  EXPECT_EQ(PKCS12_add_safe(&safes, bags, -1, 0, nullptr), 1);
  // Once packed into safes, the bag stack and its bags are freed.
  sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  Pkcs12Ptr container(PKCS12_add_safes(safes, 0));
  sk_PKCS7_pop_free(safes, PKCS7_free);
  // The MAC over the container uses SHA-256 and 1000 iterations with the same password.
  EXPECT_EQ(PKCS12_set_mac(container.get(), password.c_str(), -1, nullptr, 0, 1000, EVP_sha256()),
            1);
  unsigned char* der = nullptr;
  // i2d_PKCS12 allocates der itself when it starts out null. A negative length is clamped to 0 by
  // std::max, giving an empty result.
  const int length = i2d_PKCS12(container.get(), &der);
  base::SecureBytes bytes(der, der + std::max(length, 0));
  OPENSSL_free(der);
  return bytes;
}

TEST(TokenTest, KeyThatDoesNotMatchTheCertificateIsRefused) {
  // Handlers are tried in order, so a TokenParsingException lands in the first one and fails the
  // test even if it is also a TokenException.
  try {
    parse(mismatchedContainer(kPassword));
    ADD_FAILURE() << "mismatched key accepted";
  } catch (const exception::TokenParsingException& e) {
    ADD_FAILURE() << e.what();
  } catch (const exception::TokenException&) {
    // OpenSSL pairs the certificate with the key by the key itself, so the lone foreign
    // certificate is no token certificate at all: either way a token failure, never damage.
  }
}

TEST(TokenTest, MessagesNeverCarryThePassword) {
  const std::string secret = "Geheimnis-123";
  const auto token = createToken(KeyFactory::kECP256, secret);
  // If unlock unexpectedly succeeds, nothing is checked here; the parse loop below does flag
  // success as a failure.
  try {
    token->unlock(secretOf(secret + "!"));
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).find("Geheimnis"), std::string::npos);
  }
  token->unlock(secretOf(secret));
  const base::SecureBytes bytes = serialize(token, secret);
  // Both a longer password and a bare prefix of the real one are tried, and neither message may
  // contain that prefix.
  for (const std::string& attempt : {secret + "!", std::string("Geheimnis")}) {
    try {
      parse(bytes, attempt);
      ADD_FAILURE();
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).find("Geheimnis"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace quarn::core
