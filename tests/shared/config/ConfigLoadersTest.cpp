// The loaders of tokens, certificates and keys named by a configuration: what they return, and
// how each platform failure becomes a fixed ConfigError text after one log line.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "ConfigTestSupport.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/logging/Logger.h"
#include "shared/config/ConfigLoaders.h"
#include "shared/exception/ConfigError.h"

namespace zrb::config {
namespace {

using quarn::logging::Logger;
using testing::ConfigMaterial;
using testing::LogCapture;
using testing::sharedFixturePath;
using testing::TempDir;
using testing::writeText;

// Runs `load`, expecting a ConfigError with `message` preceded by exactly one error line that
// starts with "<loader>: ".
void expectMappedFailure(const std::function<void()>& load, const std::string& loader,
                         const std::string& message) {
  // The capture is made before the call so that the loader's own log line lands in it, and it
  // unregisters its sink when this function returns.
  const LogCapture log;
  try {
    load();
    // Reached only if `load` returns normally; an exception of any type other than ConfigError is
    // not caught here and fails the test through gtest instead.
    ADD_FAILURE() << "no exception";
  } catch (const exception::ConfigError& e) {
    EXPECT_EQ(e.what(), message);
  }
  // The log is read after the try block, so the count covers everything logged during the load: a
  // loader that logs twice, or not at all, fails here even when its message matched.
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, Logger::kError);
  // `rfind(prefix, 0)` can only match at position 0, so it yields 0 exactly when the text starts
  // with the prefix and npos otherwise.
  EXPECT_EQ(lines[0].text.rfind(loader + ": ", 0), 0u) << lines[0].text;
  // The prefix is the loader name plus ": ", two characters. For "parsePublicKeyFromFile" (22
  // characters) the line must be longer than 24, so at least one character of text follows the
  // prefix.
  EXPECT_GT(lines[0].text.size(), loader.size() + 2) << "the platform's message is missing";
}

// Each test shares the once-built material but gets its own TempDir, so files written by one test
// never reach another.
class ConfigLoadersTest : public ::testing::Test {
 protected:
  // Refers to the single instance built on first use, not a copy.
  const ConfigMaterial& material = ConfigMaterial::get();
  TempDir dir;
};

TEST_F(ConfigLoadersTest, TokenLoadersUnlockBothForms) {
  const auto fromFile = parseTokenFromP12File(material.tokenPath, ConfigMaterial::kPassword);
  const auto fromText =
      parseTokenFromP12Base64String(material.tokenBase64, ConfigMaterial::kPassword);
  // Both tokens go through the same checks. ASSERT_NE ends the test on a null token, so the two
  // lines after it never dereference null.
  for (const auto& token : {fromFile, fromText}) {
    ASSERT_NE(token, nullptr);
    EXPECT_TRUE(token->isUnlocked());
    EXPECT_TRUE(token->getCertificate()->equals(*material.token->getCertificate()));
  }
}

// Each failure maps to its own fixed text, and the same cause can map differently by loader: a
// wrong password gives one text through the file loader and another through the inline loader.
TEST_F(ConfigLoadersTest, TokenFailuresGetTheTextsOfTheirLoader) {
  const std::string garbage = dir.file("garbage.p12");
  writeText(garbage, "this is no token");
  struct Case {
    const char* name;
    std::function<void()> load;
    const char* loader;
    const char* message;
  };
  // The lambdas capture `dir`, `garbage` and `material` by reference; all of them outlive the loop
  // that runs the cases.
  const Case cases[] = {
      {"missing file", [&] { parseTokenFromP12File(dir.file("none.p12"), "pw"); },
       "parseTokenFromP12File", "File not found"},
      {"directory", [&] { parseTokenFromP12File(dir.path(), "pw"); }, "parseTokenFromP12File",
       "Failed to open / read file"},
      {"garbage file", [&] { parseTokenFromP12File(garbage, "pw"); }, "parseTokenFromP12File",
       "Failed to parse token due to corrupted data or invalid parser"},
      {"wrong password, file", [&] { parseTokenFromP12File(material.tokenPath, "wrong-password"); },
       "parseTokenFromP12File", "Runtime exception when parsing or unlocking the token"},
      {"wrong password, inline",
       [&] { parseTokenFromP12Base64String(material.tokenBase64, "wrong-password"); },
       "parseTokenFromP12Base64String", "Failed to unlock token"},
      {"garbage inline", [&] { parseTokenFromP12Base64String("AAAAAAAA", "pw"); },
       "parseTokenFromP12Base64String",
       "Failed to parse token due to corrupted data or invalid parser"},
  };
  // SCOPED_TRACE labels any failure inside `expectMappedFailure` with the case name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectMappedFailure(c.load, c.loader, c.message);
  }
}

// A failure type the loader does not map leaves the loader unchanged and unlogged, as the
// platform's own exception.
TEST_F(ConfigLoadersTest, UnlistedPlatformFailuresPassThroughUnlogged) {
  const LogCapture log;
  // Text that is no Base64 fails in the decoder, a type the inline token loader does not map.
  EXPECT_THROW(parseTokenFromP12Base64String("not base64 !", "pw"),
               quarn::exception::IllegalArgumentException);
  EXPECT_TRUE(log.lines().empty());
}

// Two PEM blocks in one file come back in file order. A file with no block at all gives an empty
// list, not an error.
TEST_F(ConfigLoadersTest, PEMFileLoaderReturnsEveryCertificateInOrder) {
  const std::string both = dir.file("both.pem");
  writeText(both, testing::readText(sharedFixturePath("intermediate-ca.pem")) +
                      testing::readText(sharedFixturePath("root-ca.pem")));
  const CertificateList certificates = parseCertificatesFromPEMFile(both);
  ASSERT_EQ(certificates.size(), 2u);
  EXPECT_NE(certificates[0]->getSubject()->toString().find("Intermediate"), std::string::npos);
  EXPECT_NE(certificates[1]->getSubject()->toString().find("Root"), std::string::npos);

  const std::string none = dir.file("none.pem");
  writeText(none, "no certificate in here\n");
  // The capture starts only after the first load, so only the empty-file load has to log nothing.
  const LogCapture log;
  EXPECT_TRUE(parseCertificatesFromPEMFile(none).empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ConfigLoadersTest, PEMFileFailuresGetTheirTexts) {
  const std::string damaged = dir.file("damaged.pem");
  // The header and footer are valid, but the body holds characters that are no Base64, so a block
  // is found but cannot be decoded.
  writeText(damaged, "-----BEGIN CERTIFICATE-----\nAAAA!!!!\n-----END CERTIFICATE-----\n");
  expectMappedFailure([&] { parseCertificatesFromPEMFile(dir.file("missing.pem")); },
                      "parseCertificatesFromPEMFile", "File not found");
  expectMappedFailure([&] { parseCertificatesFromPEMFile(damaged); },
                      "parseCertificatesFromPEMFile", "Invalid file content");
  expectMappedFailure([&] { parseCertificatesFromPEMFile(dir.path()); },
                      "parseCertificatesFromPEMFile", "Failed to open / read file");
}

// Text with PEM armour and bare Base64 both load; both bad inputs share one text.
TEST_F(ConfigLoadersTest, CertificateTextMayBePEMOrBase64) {
  const auto fromPEM = parseCertificateFromPEMBase64String(material.rootPEM);
  const auto fromBase64 = parseCertificateFromPEMBase64String(material.rootBase64);
  EXPECT_TRUE(fromPEM->equals(*material.root));
  EXPECT_TRUE(fromBase64->equals(*material.root));
  for (const char* bad : {"no certificate", "AAAA"}) {
    SCOPED_TRACE(bad);
    expectMappedFailure([&] { parseCertificateFromPEMBase64String(bad); },
                        "parseCertificateFromPEMBase64String", "Invalid certificate byte content");
  }
}

// An empty list gives an empty result. One bad entry fails the whole call with the
// single-certificate loader's name and text, so the list loader adds no text of its own.
TEST_F(ConfigLoadersTest, CertificateListLoadsAllOrNothing) {
  const CertificateData good{material.rootBase64};
  EXPECT_TRUE(parseCertificateList({}).empty());
  const CertificateList two = parseCertificateList({good, {material.rootPEM}});
  ASSERT_EQ(two.size(), 2u);

  expectMappedFailure(
      [&] {
        parseCertificateList({good, {"AAAA"}});
      },
      "parseCertificateFromPEMBase64String", "Invalid certificate byte content");

  // An entry without text fails before the platform is asked anything.
  const LogCapture log;
  // An entry without text raises std::bad_optional_access unmapped and with nothing logged, so its
  // value is read before any loader runs.
  EXPECT_THROW(parseCertificateList({good, {std::nullopt}}), std::bad_optional_access);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ConfigLoadersTest, PublicKeyLoadersReadKeysAndCertificates) {
  EXPECT_TRUE(parsePublicKeyFromFile(material.portalKeyPath)->equals(*material.portalKey));
  EXPECT_TRUE(
      parsePublicKeyFromPEMBase64String(material.portalKeyBase64)->equals(*material.portalKey));
  // A certificate file stands for its key.
  EXPECT_TRUE(parsePublicKeyFromFile(material.rootPath)->equals(*material.token->getPublicKey()));
}

TEST_F(ConfigLoadersTest, PublicKeyFailuresGetTheirTexts) {
  const std::string garbage = dir.file("garbage.pub");
  writeText(garbage, "neither key nor certificate");
  expectMappedFailure([&] { parsePublicKeyFromFile(dir.file("missing.pub")); },
                      "parsePublicKeyFromFile", "File not found");
  expectMappedFailure([&] { parsePublicKeyFromFile(dir.path()); }, "parsePublicKeyFromFile",
                      "Failed to open / read file");
  expectMappedFailure([&] { parsePublicKeyFromFile(garbage); }, "parsePublicKeyFromFile",
                      "Invalid bytes content");
  // Text that is no Base64 maps to the same text as the other bad input here, whereas the inline
  // token loader lets the decoder's exception through.
  for (const char* bad : {"AAAA", "not base64 !"}) {
    SCOPED_TRACE(bad);
    expectMappedFailure([&] { parsePublicKeyFromPEMBase64String(bad); },
                        "parsePublicKeyFromPEMBase64String", "Invalid bytes content");
  }
}

}  // namespace
}  // namespace zrb::config
