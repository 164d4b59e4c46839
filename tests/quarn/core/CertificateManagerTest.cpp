/*
 * Tests how certificates are parsed from PEM text, DER bytes, readers and files, and what the
 * parsed objects report. Known-answer checks compare the fixed certificate from the shared support
 * header with its digests, fields and encoding. A fixture builds a fresh root, intermediate and
 * leaf with the openssl tool in a test directory; this chain drives the intermediate-CA check and
 * the multi-block PEM parsing. One test races several threads on a certificate's first use to show
 * that the encoding and names are stored once and shared.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "quarn/core/CertificateManager.h"
#include "quarn/core/CoreTestSupport.h"
#include "quarn/core/OpenSSLHandles.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/ReaderFactory.h"
#include "quarn/io/TestDirectory.h"

namespace quarn::core {
namespace {

using namespace quarn::core::testing;

// Wraps text as secure bytes in an in-memory reader, so the PEM list parser can be fed strings
// without touching files.
std::shared_ptr<io::IReader> memoryReader(const std::string& text) {
  return io::ReaderFactory::createMemoryReader(secretOf(text));
}

TEST(CertificateManagerTest, KnownCertificateReadsTheSameFromPemAndDer) {
  const auto fromPem =
      CertificateManager::parseCertificateFromBytes(std::string(kKnownCertificatePem));
  // pemBody decodes the Base64 between the first line and the END marker, so der is the exact DER
  // the PEM block carries; both parses must give it back byte for byte.
  const std::vector<unsigned char> der = pemBody(kKnownCertificatePem);
  const auto fromDer = CertificateManager::parseCertificateFromBytes(der);

  // Both parsed objects go through the same checks, so any difference between the PEM path and the
  // DER path fails one of the two iterations.
  for (const auto& certificate : {fromPem, fromDer}) {
    EXPECT_EQ(certificate->getEncoded(), der);
    EXPECT_EQ(certificate->getFingerprint(HashUtil::kSHA1), kKnownCertificateSha1);
    EXPECT_EQ(certificate->getFingerprint(HashUtil::kSHA256), kKnownCertificateSha256);
    EXPECT_EQ(certificate->getSerialNumber(), "0A1B2C3D4E5F");
    EXPECT_EQ(certificate->getSubject()->toString(), "CN=KAT Test,O=Halvorn GmbH");
    EXPECT_EQ(certificate->getIssuer()->toString(), "CN=KAT Test,O=Halvorn GmbH");
    EXPECT_EQ(certificate->getNotBefore().toString(), "2026-12-14T06:39:10.000Z");
    EXPECT_EQ(certificate->getNotAfter().toString(), "2126-11-20T06:39:10.000Z");
    EXPECT_EQ(certificate->getPublicKey()->getFingerprint(HashUtil::kSHA256), kKnownKeySha256);
    // toPEM must reproduce the source text exactly, line breaks and the final newline included.
    EXPECT_EQ(certificate->toPEM(), kKnownCertificatePem);
  }
  // Certificates parsed from the two formats must compare equal to each other, not only field by
  // field.
  EXPECT_TRUE(fromPem->equals(*fromDer));
}

TEST(CertificateManagerTest, NameAttributesByShortName) {
  const auto certificate =
      CertificateManager::parseCertificateFromBytes(std::string(kKnownCertificatePem));
  const auto subject = certificate->getSubject();
  // Values come back as a vector because a name may carry an attribute more than once; an absent
  // or unknown short name gives an empty vector, not an exception.
  EXPECT_EQ(subject->getAttributeValues("O"), std::vector<std::string>{"Halvorn GmbH"});
  EXPECT_EQ(subject->getAttributeValues("CN"), std::vector<std::string>{"KAT Test"});
  EXPECT_TRUE(subject->getAttributeValues("OU").empty());
  EXPECT_TRUE(subject->getAttributeValues("NoSuchAttribute").empty());
}

TEST(CertificateManagerTest, BytesThatAreNoCertificateAreRejected) {
  // Both damaged forms start from valid DER: one loses its last five bytes, the other gains one
  // zero byte, so the parser must require that the DER covers the input exactly.
  std::vector<unsigned char> truncated = pemBody(kKnownCertificatePem);
  truncated.resize(truncated.size() - 5);
  std::vector<unsigned char> trailing = pemBody(kKnownCertificatePem);
  trailing.push_back(0);
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  };
  // The last case is well-formed PEM of the wrong block type, so a readable block that is not a
  // certificate must fail as well.
  const Case cases[] = {
      {"empty", {}},
      {"garbage", bytesOf("certainly not a certificate")},
      {"truncated DER", truncated},
      {"trailing byte", trailing},
      {"PEM public key", bytesOf(kKnownKeyPem)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(CertificateManager::parseCertificateFromBytes(c.bytes),
                 exception::IllegalArgumentException);
  }
}

TEST(CertificateManagerTest, MissingFileIsFileNotFound) {
  // The directory exists but the file in it does not; whichever of the reader or the parse
  // notices, the error must be FileNotFoundException rather than an argument error.
  io::testing::TestDirectory directory;
  EXPECT_THROW(CertificateManager::parseCertificateFromReader(
                   io::ReaderFactory::createFileReader(directory.file("absent.pem"))),
               exception::FileNotFoundException);
}

TEST(CertificateManagerTest, HandlesLeadBackToEqualCertificates) {
  const auto certificate =
      CertificateManager::parseCertificateFromBytes(std::string(kKnownCertificatePem));
  // certificateHandle exposes the underlying X509 and certificateFromHandle wraps it again; the
  // round trip must give an equal certificate.
  X509* handle = certificateHandle(*certificate);
  EXPECT_TRUE(certificateFromHandle(handle)->equals(*certificate));
}

// The encoding and the names are made on first use; threads that use a certificate for the
// first time at once must all see the one complete encoding and the same name objects.
TEST(CertificateManagerTest, FirstUseFromManyThreadsSeesOneEncodingAndOneName) {
  const std::vector<unsigned char> der = pemBody(kKnownCertificatePem);
  // Each round parses a fresh certificate, because a first use happens only once per object;
  // twenty rounds give the race more chances to show.
  for (int round = 0; round < 20; ++round) {
    const auto certificate = CertificateManager::parseCertificateFromBytes(der);
    constexpr int kThreads = 8;
    // Addresses are kept rather than copies, so the checks below can tell whether every thread got
    // the same stored encoding.
    std::vector<const std::vector<unsigned char>*> encodings(kThreads);
    std::vector<std::shared_ptr<IDistinguishedName>> subjects(kThreads);
    std::vector<std::shared_ptr<IDistinguishedName>> issuers(kThreads);
    std::vector<std::string> fingerprints(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // Half the threads start with the names, half with the encoding.
        if (i % 2 == 0) subjects[i] = certificate->getSubject();
        fingerprints[i] = certificate->getFingerprint(HashUtil::kSHA256);
        encodings[i] = &certificate->getEncoded();
        issuers[i] = certificate->getIssuer();
        // Odd threads ask for the subject last, after the fingerprint, encoding and issuer, so
        // both orders of first use are raced against each other.
        if (i % 2 == 1) subjects[i] = certificate->getSubject();
      });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + ", thread " + std::to_string(i));
      EXPECT_EQ(*encodings[i], der);
      // Equal addresses show that a single encoding was stored, not one per thread.
      EXPECT_EQ(encodings[i], encodings[0]);
      EXPECT_EQ(fingerprints[i], kKnownCertificateSha256);
      // Stops on a null name before the dereference below.
      ASSERT_TRUE(subjects[i] && issuers[i]);
      // Shared pointers compare by identity, so every thread must have received the same subject
      // object.
      EXPECT_EQ(subjects[i], subjects[0]);
      EXPECT_EQ(issuers[i], issuers[0]);
      EXPECT_EQ(subjects[i]->toString(), "CN=KAT Test,O=Halvorn GmbH");
    }
  }
}

// A root, an intermediate and a leaf made with the openssl tool.
class CertificateChainTest : public ::testing::Test {
 protected:
  // Writes the extension sections, makes a self-signed root, then issues the intermediate from the
  // root and the leaf from the intermediate; the order matters because each issue reads the
  // issuer's key and certificate files.
  void SetUp() override {
    writeFile(file("ext.cnf"),
              bytesOf("[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign\n"
                      "[leaf]\nbasicConstraints=CA:FALSE\n"));
    // -nodes leaves the key unencrypted, so the later signing steps need no password.
    openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
            file("root.key") + " -subj /CN=Root -days 30 -out " + file("root.pem"));
    issue("int", "root", "ca");
    issue("leaf", "int", "leaf");
  }

  std::string file(const std::string& name) const { return directory_.file(name); }

  std::shared_ptr<ICertificate> load(const std::string& name) const {
    return CertificateManager::parseCertificateFromReader(
        io::ReaderFactory::createFileReader(file(name + ".pem")));
  }

 private:
  // Makes a key and signing request for name, then signs it with the issuer's key using the given
  // extension section; every issued certificate gets serial 7 and a 30-day life.
  void issue(const std::string& name, const std::string& issuer, const std::string& section) {
    openssl("req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
            file(name + ".key") + " -subj /CN=" + name + " -out " + file(name + ".csr"));
    openssl("x509 -req -in " + file(name + ".csr") + " -CA " + file(issuer + ".pem") + " -CAkey " +
            file(issuer + ".key") + " -set_serial 7 -days 30 -extfile " + file("ext.cnf") +
            " -extensions " + section + " -out " + file(name + ".pem"));
  }

  io::testing::TestDirectory directory_;
};

// The root is a CA but self-issued, the leaf has CA:FALSE and the fixed certificate is a
// self-signed CA, so only int counts; a null certificate is an argument error.
TEST_F(CertificateChainTest, OnlyANonSelfIssuedCaIsAnIntermediate) {
  EXPECT_FALSE(CertificateManager::isIntermediateCA(load("root")));
  EXPECT_TRUE(CertificateManager::isIntermediateCA(load("int")));
  EXPECT_FALSE(CertificateManager::isIntermediateCA(load("leaf")));
  EXPECT_FALSE(CertificateManager::isIntermediateCA(
      CertificateManager::parseCertificateFromBytes(std::string(kKnownCertificatePem))));
  EXPECT_THROW(CertificateManager::isIntermediateCA(nullptr), exception::IllegalArgumentException);
}

TEST_F(CertificateChainTest, PemFileGivesEveryCertificateInOrder) {
  const std::vector<unsigned char> root = readFile(file("root.pem"));
  const std::vector<unsigned char> intermediate = readFile(file("int.pem"));
  const std::vector<unsigned char> leaf = readFile(file("leaf.pem"));
  const std::vector<unsigned char> key = readFile(file("leaf.key"));
  // Leading prose before the first block and a blank line between blocks must be ignored too.
  std::string text = "Bundle made for a test\n";
  text.append(leaf.begin(), leaf.end());
  text.append(key.begin(), key.end());  // other blocks are skipped
  text += "\n";
  text.append(intermediate.begin(), intermediate.end());
  text.append(root.begin(), root.end());

  const auto certificates = CertificateManager::parsePEMCertificatesFromReader(memoryReader(text));
  // The blocks come back in text order, leaf first, and the private key block is not counted.
  ASSERT_EQ(certificates.size(), 3u);
  EXPECT_TRUE(certificates[0]->equals(*load("leaf")));
  EXPECT_TRUE(certificates[1]->equals(*load("int")));
  EXPECT_TRUE(certificates[2]->equals(*load("root")));

  // The single-certificate parser takes the first one of the same text.
  EXPECT_TRUE(CertificateManager::parseCertificateFromBytes(text)->equals(*load("leaf")));
}

TEST(CertificateManagerTest, PemTextWithoutCertificatesGivesAnEmptyList) {
  // Empty text, text without any block and a key block all give an empty list, unlike the
  // single-certificate parser, which rejects a key block.
  for (const std::string& text :
       {std::string(), std::string("no PEM here\n"), std::string(kKnownKeyPem)}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(CertificateManager::parsePEMCertificatesFromReader(memoryReader(text)).empty());
  }
}

TEST(CertificateManagerTest, DamagedCertificateBlockIsRejected) {
  const std::string good = kKnownCertificatePem;
  std::string badBase64 = good;
  // Position 100 lies inside the Base64 body, and '#' is not a Base64 character.
  badBase64[100] = '#';
  // Cutting at the END line leaves a BEGIN marker with no end.
  const std::string noEnd = good.substr(0, good.find("-----END"));
  // A block whose body is valid Base64 but does not hold a certificate.
  const std::string notACertificate =
      "-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQ=\n-----END CERTIFICATE-----\n";
  for (const std::string& damaged : {badBase64, noEnd, notACertificate}) {
    SCOPED_TRACE(damaged);
    // The good block comes first, so a damaged block after a valid one must fail the whole call
    // rather than be skipped or end the list early.
    EXPECT_THROW(CertificateManager::parsePEMCertificatesFromReader(memoryReader(good + damaged)),
                 exception::IllegalArgumentException);
    EXPECT_THROW(CertificateManager::parseCertificateFromBytes(damaged),
                 exception::IllegalArgumentException);
  }
}

}  // namespace
}  // namespace quarn::core
