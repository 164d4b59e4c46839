// Certificates: texts, files, descriptions and the check of a name's attributes.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "QuarnUtilTestSupport.h"
#include "quarn/base/StringUtil.h"
#include "quarn/exception/Exceptions.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::io {
namespace {

using quarn::core::ICertificate;
using test_support::FakeCertificate;
using test_support::FakeDistinguishedName;
using test_support::ScratchDirectory;

// pemBody and the PEM variants below are cut and assembled around these two markers. pemBody needs
// both markers to be present in toPEM's output.
constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

class QuarnUtilCertificateTest : public ::testing::Test {
 protected:
  // The two certificates are created once and shared by every test in the suite. TearDownTestSuite
  // releases them.
  static void SetUpTestSuite() {
    first_ = QuarnUtil::createGatewayToken("first-certificate")->getCertificate();
    second_ = QuarnUtil::createGatewayToken("second-certificate")->getCertificate();
  }
  static void TearDownTestSuite() {
    first_.reset();
    second_.reset();
  }

  // The Base64 body of the certificate's PEM text, its line breaks kept.
  static std::string pemBody(const std::shared_ptr<ICertificate>& certificate) {
    const std::string pem = certificate->toPEM();
    // start is the index just past the begin marker, and the length runs up to the end marker.
    // trim removes the surrounding line breaks, while the inner ones stay.
    const std::size_t start = pem.find(kBegin) + kBegin.size();
    return quarn::base::StringUtil::trim(pem.substr(start, pem.find(kEnd) - start));
  }

  // A scratch directory for each test; its entries() shows what a test wrote.
  ScratchDirectory dir_;
  static std::shared_ptr<ICertificate> first_;
  static std::shared_ptr<ICertificate> second_;
};

std::shared_ptr<ICertificate> QuarnUtilCertificateTest::first_;
std::shared_ptr<ICertificate> QuarnUtilCertificateTest::second_;

TEST_F(QuarnUtilCertificateTest, FromPEMTextWithAndWithoutMarkers) {
  const std::string body = pemBody(first_);
  // certificateToBase64 gives the body with no line breaks, no markers and no '-' characters, as
  // Base64RoundTrip checks.
  const std::string oneLine = QuarnUtil::certificateToBase64(first_);
  std::string crlf;
  // Each LF becomes CRLF, so the parser is shown to accept carriage returns.
  for (const char c : first_->toPEM()) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const struct {
    const char* name;
    // Every variant must parse to a certificate equal to first_. They mix blanks around the
    // markers, a missing begin or end marker, and blank runs of 300000 characters that split the
    // body after its first 64 characters.
    std::string text;
  } cases[] = {
      {"PEM", first_->toPEM()},
      {"PEM with CRLF", crlf},
      {"PEM on one line", std::string(kBegin) + oneLine + std::string(kEnd)},
      {"PEM with blanks around the markers",
       "  \n" + std::string(kBegin) + " \t\n\n" + body + "\n \n" + std::string(kEnd) + "\n\n"},
      {"body only", body},
      {"Base64 on one line", oneLine},
      {"only the begin marker", std::string(kBegin) + "\n" + body + "\n"},
      {"only the end marker", body + "\n" + std::string(kEnd)},
      // Long runs of blanks are no reason to take long or to fail.
      {"long blank runs", std::string(kBegin) + std::string(300000, ' ') + body.substr(0, 64) +
                              std::string(300000, ' ') + body.substr(64) +
                              std::string(300000, '\n') + std::string(kEnd)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = QuarnUtil::certificateFromPEMText(c.text);
    ASSERT_NE(parsed, nullptr);
    EXPECT_TRUE(parsed->equals(*first_));
  }
}

TEST_F(QuarnUtilCertificateTest, FromPEMTextRefusesWhatIsNoCertificate) {
  const std::string body = pemBody(first_);
  const struct {
    const char* name;
    // Each text must throw QuarnException. "text before the marker" shows that leading non-blank
    // text is not skipped, unlike leading blanks.
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"markers only", std::string(kBegin) + "\n" + std::string(kEnd)},
      {"not Base64", "%%% no certificate %%%"},
      {"Base64 of no certificate", "aGVsbG8gd29ybGQ="},
      {"truncated body", body.substr(0, 200)},
      {"text before the marker", "garbage" + first_->toPEM()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(QuarnUtil::certificateFromPEMText(c.text), quarn::exception::QuarnException);
  }
}

TEST_F(QuarnUtilCertificateTest, Base64RoundTrip) {
  const std::string text = QuarnUtil::certificateToBase64(first_);
  EXPECT_EQ(text.find_first_of("\r\n-"), std::string::npos);
  EXPECT_TRUE(QuarnUtil::certificateFromPEMText(text)->equals(*first_));
  // Comparing against second_ shows that equals tells the two certificates apart, so the round
  // trip proves something.
  EXPECT_FALSE(QuarnUtil::certificateFromPEMText(text)->equals(*second_));
}

TEST_F(QuarnUtilCertificateTest, SavedCertificateLoadsBackAndOpensslReadsIt) {
  const std::string path = dir_.file("cert.pem");
  QuarnUtil::saveCertificate(path, first_);
  EXPECT_TRUE(QuarnUtil::loadCertificate(path)->equals(*first_));

  // A separate openssl process reads the saved file. Its "serial=" line must match
  // getSerialNumber, which shows the file is standard PEM.
  const auto openssl = test_support::runCommand("openssl x509 -in '" + path + "' -noout -serial");
  ASSERT_EQ(openssl.exitCode, 0) << openssl.output;
  EXPECT_EQ(quarn::base::StringUtil::trim(openssl.output), "serial=" + first_->getSerialNumber());
}

TEST_F(QuarnUtilCertificateTest, LoadPEMCertificatesKeepsFileOrder) {
  const std::string both = dir_.file("both.pem");
  // The labels and blank lines between the two PEM blocks are skipped, and the certificates come
  // back in file order.
  test_support::writeFile(both, "first\n" + first_->toPEM() + "\nsecond\n" + second_->toPEM());
  const std::string empty = dir_.file("empty.pem");
  test_support::writeFile(empty, "no certificate in here\n");

  const auto certificates = QuarnUtil::loadPEMCertificates(both);
  ASSERT_EQ(certificates.size(), 2u);
  EXPECT_TRUE(certificates[0]->equals(*first_));
  EXPECT_TRUE(certificates[1]->equals(*second_));
  // A file with no certificate gives an empty list. A missing file throws FileNotFoundException
  // from both loaders.
  EXPECT_TRUE(QuarnUtil::loadPEMCertificates(empty).empty());
  EXPECT_THROW(QuarnUtil::loadPEMCertificates(dir_.file("missing.pem")),
               quarn::exception::FileNotFoundException);
  EXPECT_THROW(QuarnUtil::loadCertificate(dir_.file("missing.pem")),
               quarn::exception::FileNotFoundException);
}

TEST_F(QuarnUtilCertificateTest, DescriptionNamesSubjectAndSerial) {
  // A null certificate is described as an empty string. Otherwise the description is the subject's
  // string, then " (SN: ", the serial number and ")".
  EXPECT_EQ(QuarnUtil::describeCertificate(nullptr), "");
  EXPECT_EQ(
      QuarnUtil::describeCertificate(std::make_shared<FakeCertificate>(
          std::make_shared<FakeDistinguishedName>(
              "CN=ZRB Server,O=Halvorn GmbH", std::map<std::string, std::vector<std::string>>{}),
          "00FF12")),
      "CN=ZRB Server,O=Halvorn GmbH (SN: 00FF12)");

  const std::string description = QuarnUtil::describeCertificate(first_);
  EXPECT_TRUE(quarn::base::StringUtil::startsWith(description, first_->getSubject()->toString()));
  EXPECT_TRUE(
      quarn::base::StringUtil::endsWith(description, " (SN: " + first_->getSerialNumber() + ")"));
}

TEST_F(QuarnUtilCertificateTest, NullCertificatesAreRefusedByName) {
  // Captureless lambdas convert to plain function pointers, so one initializer list can hold both
  // calls. Each call must name the 'certificate' argument in its message.
  for (const auto& call : std::initializer_list<void (*)(const std::string&)>{
           [](const std::string&) { QuarnUtil::certificateToBase64(nullptr); },
           [](const std::string& path) { QuarnUtil::saveCertificate(path, nullptr); },
       }) {
    try {
      call(dir_.file("null.pem"));
      ADD_FAILURE() << "no exception";
    } catch (const zrb::exception::IllegalArgumentException& e) {
      EXPECT_STREQ(e.what(), "Invalid (smart) null pointer argument for: 'certificate'");
    }
  }
  // The empty directory shows that saveCertificate refused the null certificate before creating
  // the file.
  EXPECT_TRUE(dir_.entries().empty());
}

TEST(QuarnUtilAdditionalParametersTest, FullMatchOfEveryEntry) {
  // Each map entry names an attribute and a regular expression. The expression must fully match at
  // least one of that attribute's values, every entry must hold, and an empty map passes.
  const auto name = std::make_shared<FakeDistinguishedName>(
      "CN=gw-01.example.com,OU=Gateways,OU=Portal Clients,O=Halvorn GmbH",
      std::map<std::string, std::vector<std::string>>{
          {"CN", {"gw-01.example.com"}},
          {"OU", {"Gateways", "Portal Clients"}},
          {"O", {"Halvorn GmbH"}},
      });
  using Map = std::map<std::string, std::string>;
  const struct {
    const char* name;
    Map expressions;
    bool expected;
  } cases[] = {
      {"empty map", {}, true},
      {"prefix followed by .*", {{"CN", "gw-.*"}}, true},
      {"prefix only inside the value", {{"CN", "01.*"}}, false},
      {"partial match is not enough", {{"CN", "gw-01"}}, false},
      {"second value of an attribute", {{"OU", "Portal.*"}}, true},
      {"no value matches", {{"OU", "Admins"}}, false},
      {"attribute absent", {{"L", ".*"}}, false},
      {"every entry satisfied", {{"CN", "gw-\\d+\\.example\\.com"}, {"O", "Halvorn GmbH"}}, true},
      {"one entry fails", {{"CN", "gw-.*"}, {"O", "Other GmbH"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QuarnUtil::validateAdditionalParameters(name, c.expressions), c.expected);
  }
}

TEST(QuarnUtilAdditionalParametersTest, BadArgumentsRaiseTheirMessages) {
  const auto name = std::make_shared<FakeDistinguishedName>(
      "CN=x", std::map<std::string, std::vector<std::string>>{{"CN", {"x"}}});
  try {
    // "(x" is an unbalanced group. The message is the fixed prefix followed by the regex library's
    // reason, so only the prefix and a non-empty remainder are checked.
    QuarnUtil::validateAdditionalParameters(name, {{"CN", "(x"}});
    ADD_FAILURE() << "no exception";
  } catch (const zrb::exception::IllegalArgumentException& e) {
    const std::string prefix = "invalid regex passed to QuarnUtil::validateAdditionalParameters: ";
    EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix);
    EXPECT_GT(std::string(e.what()).size(), prefix.size());
  }
  // A bad expression is reported even when the name lacks its attribute.
  EXPECT_THROW(QuarnUtil::validateAdditionalParameters(name, {{"A", "(x"}, {"CN", "x"}}),
               zrb::exception::IllegalArgumentException);
  try {
    // A null name is refused even when the map is empty, with its own message instead of the
    // generic null-pointer form.
    QuarnUtil::validateAdditionalParameters(nullptr, {});
    ADD_FAILURE() << "no exception";
  } catch (const zrb::exception::IllegalArgumentException& e) {
    EXPECT_STREQ(e.what(),
                 "distinguishedName is NULL, not allowed when calling "
                 "QuarnUtil::validateAdditionalParameters");
  }
}

}  // namespace
}  // namespace zrb::io
