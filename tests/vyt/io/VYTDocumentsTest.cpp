// The pairing-service configuration and the four pairing and portal-configuration documents:
// what they accept, what they refuse (with which text), and what they print.

#include <gtest/gtest.h>

#include <string>

#include "quarn/core/KeyFactory.h"
#include "shared/exception/IllegalStateException.h"
#include "shared/exception/UnsupportedVersionException.h"
#include "shared/io/DocumentTestSupport.h"
#include "shared/io/QuarnUtil.h"
#include "vyt/io/BuiltInJRVConfiguration.h"
#include "vyt/io/ConfigJSONRequestVYT.h"
#include "vyt/io/ConfigJSONResponseVYT.h"
#include "vyt/io/JRVConfiguration.h"
#include "vyt/io/JRVEnvironment.h"
#include "vyt/io/PairingJSONRequestVYT.h"
#include "vyt/io/PairingJSONResponseVYT.h"

namespace zrb::io::vyt {
namespace {

using quarn::core::KeyFactory;

// The key pair is generated once and cached, so every test sees the same encoded key text, and
// wire-form comparisons built from keyText() stay consistent within the run.
std::string keyText() {
  static const std::string text =
      QuarnUtil::encodePublicKey(KeyFactory::generateKeyPair(KeyFactory::kECP256)->getPublicKey());
  return text;
}

// Returns the UnsupportedVersionException message, or "<accepted>" when reading succeeds. Any
// other exception leaves this helper.
std::string unsupportedVersion(JSONObjectBase& document, const std::string& text) {
  try {
    document.fromText(text);
  } catch (const exception::UnsupportedVersionException& e) {
    return e.what();
  }
  return "<accepted>";
}

class VYTDocumentsTest : public zrb::testing::DocumentTest {};

TEST_F(VYTDocumentsTest, PairingServiceConfigurationAcceptsCommentsAndChecksItsMembers) {
  JRVConfiguration configuration;
  EXPECT_EQ(configuration.getUrl(), "");
  configuration.fromText(
      "// where the pairing service is\n{\"jrvConfiguration\": {\"version\": 1, /* exact */ "
      "\"url\": \"https://jrv.test/pair\", \"publicKey\": \"" +
      keyText() + "\"}}");
  EXPECT_EQ(configuration.getUrl(), "https://jrv.test/pair");
  EXPECT_EQ(configuration.getPublicKey(), keyText());

  // Version 2 is refused with the version number in the text.
  EXPECT_EQ(
      unsupportedVersion(configuration,
                         R"({"jrvConfiguration": {"version": 2, "url": "", "publicKey": ""}})"),
      "error validating jrvConfiguration json: unsupported version 2");
  // A member of the wrong type (url given as 5) is refused with the same text as a missing one.
  expectParsingFailure(configuration,
                       R"({"jrvConfiguration": {"version": 1, "url": 5, "publicKey": ""}})",
                       "error validating jrvConfiguration json: entry 'url' is invalid or missing");
  expectParsingFailure(
      configuration, R"({"jrvConfiguration": {"version": 1, "url": ""}})",
      "error validating jrvConfiguration json: entry 'publicKey' is invalid or missing");
}

// The built-in configuration text must parse, with an https URL ending in the pairing path.
TEST_F(VYTDocumentsTest, BuiltInPairingServiceIsReadableWithABrainpoolKey) {
  const auto configuration = JRVConfiguration::createFromText(builtInJRVConfigurationText());
  EXPECT_TRUE(configuration->getUrl().starts_with("https://"));
  EXPECT_TRUE(configuration->getUrl().ends_with("/service/corvath/v1/pairing"));
  // The key text is 212 characters, and its decoded key has a 158-byte encoding on
  // brainpoolP512r1.
  EXPECT_EQ(configuration->getPublicKey().size(), 212u);
  const JRVEnvironment environment(configuration);
  EXPECT_EQ(environment.getPublicKey()->getEncoded().size(), 158u);
  EXPECT_EQ(environment.getPublicKey()->getCurveName(), "brainpoolP512r1");
  // The environment's parsed pairing URL prints back exactly as configured.
  EXPECT_EQ(environment.getPairingUrl()->toString(), configuration->getUrl());
}

// The inner try checks the message and rethrows, so EXPECT_THROW still sees the exception type.
TEST_F(VYTDocumentsTest, EnvironmentNeedsAConfigurationAValidUrlAndKey) {
  EXPECT_THROW(
      {
        try {
          JRVEnvironment environment(nullptr);
        } catch (const exception::IllegalArgumentException& e) {
          EXPECT_STREQ(e.what(), "jrvConfig cannot be null");
          throw;
        }
      },
      exception::IllegalArgumentException);
  // Both documents read as configurations but must fail when the environment is built: one for an
  // ftp URL with a valid key, one for an https URL with an unparseable key. Any exception type is
  // accepted.
  const std::string texts[] = {
      R"({"jrvConfiguration": {"version": 1, "url": "ftp://jrv.test/", "publicKey": ")" +
          keyText() + "\"}}",
      R"({"jrvConfiguration": {"version": 1, "url": "https://jrv.test/", "publicKey": "AAAA"}})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_ANY_THROW(JRVEnvironment(JRVConfiguration::createFromText(text)));
  }
}

// Requests print with four-space indentation, " : " separators and a trailing newline, and always
// write version 2.
TEST_F(VYTDocumentsTest, RequestsPrintTheirWireForm) {
  PairingJSONRequestVYT pairing;
  pairing.setSetupKey("ABC-123");
  const auto key = QuarnUtil::decodePublicKey(keyText());
  pairing.setGatewayPublicKey(key);
  EXPECT_EQ(pairing.toText(),
            "{\n    \"pairingRequest\" : {\n        \"version\" : 2,\n        \"setupKey\" : "
            "\"ABC-123\",\n        \"gatewayPublicKey\" : \"" +
                keyText() + "\"\n    }\n}\n");
  EXPECT_TRUE(pairing.getGatewayPublicKey()->equals(*key));
  // A cleared key is printed as JSON null, not left out.
  pairing.setGatewayPublicKey(nullptr);
  EXPECT_NE(pairing.toText().find("\"gatewayPublicKey\" : null"), std::string::npos);
  EXPECT_EQ(ConfigJSONRequestVYT().toText(),
            "{\n    \"configRequest\" : {\n        \"version\" : 2\n    }\n}\n");
}

// A version-1 response carries no portal members, so both portal getters throw
// IllegalStateException.
TEST_F(VYTDocumentsTest, PairingResponseVersionsAndOptionalMembers) {
  PairingJSONResponseVYT response;
  response.fromText(R"({"pairingResponse": {"version": 1, "success": true, "message": "OK"}})");
  EXPECT_TRUE(response.isSuccessful());
  try {
    response.getPortalUrl();
    ADD_FAILURE() << "no URL expected";
  } catch (const exception::IllegalStateException& e) {
    EXPECT_STREQ(e.what(), "portalUrl is not specified in pairingResponse");
  }
  EXPECT_THROW(response.getPortalPublicKey(), exception::IllegalStateException);

  // Version 2 reads its members in any order and exposes the portal URL and key.
  response.fromText(R"({"pairingResponse": {"portalPublicKey": ")" + keyText() +
                    R"(", "portalUrl": "https://kvr.test/", "message": "OK", "success": true,
                       "version": 2}})");
  EXPECT_EQ(response.getPortalUrl(), "https://kvr.test/");
  EXPECT_EQ(QuarnUtil::encodePublicKey(response.getPortalPublicKey()), keyText());

  EXPECT_EQ(
      unsupportedVersion(
          response, R"({"pairingResponse": {"version": 3, "success": true, "message": "OK"}})"),
      "error validating pairingResponse json: unsupported version 3");
  // A portalUrl of the wrong type is refused.
  expectParsingFailure(
      response,
      R"({"pairingResponse": {"version": 2, "success": true, "message": "OK", "portalUrl": 1}})",
      "error validating pairingResponse json: entry 'portalUrl' is invalid or missing");
  PairingJSONResponseVYT fresh;
  try {
    fresh.fromText(R"({"pairingResponse": {"version": 2, "success": true, "message": "OK",
                       "portalPublicKey": "AAAA"}})");
    ADD_FAILURE() << "accepted";
  } catch (const exception::JSONParsingException& e) {
    // Only the start of the message is fixed, up to the quoted key text; the rest is left free.
    EXPECT_TRUE(std::string(e.what()).starts_with(
        "error validating pairingResponse json: cannot parse public key: \"AAAA\""))
        << e.what();
  }
  // Comments belong to the hand-written configuration only.
  EXPECT_THROW(fresh.fromText("{\"pairingResponse\": {\"version\": 2, \"success\": true, "
                              "\"message\": \"OK\" /* no */}}"),
               exception::JSONParsingException);
}

// The config response port accepts 0 to 65535 inclusive. 65536 gets the range message, while -1
// and the string "443" get the invalid-or-missing message, so a negative number is treated as
// invalid rather than out of range.
TEST_F(VYTDocumentsTest, ConfigResponsePortRange) {
  struct Case {
    const char* port;
    const char* failure;  // null: accepted
  };
  const Case cases[] = {
      {"0", nullptr},
      {"8443", nullptr},
      {"65535", nullptr},
      {"65536",
       "error validating configResponse json: entry 'port' is out of range, should be from 0 to "
       "65535"},
      {"-1", "error validating configResponse json: entry 'port' is invalid or missing"},
      {"\"443\"", "error validating configResponse json: entry 'port' is invalid or missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    ConfigJSONResponseVYT response;
    const std::string text = std::string(R"({"configResponse": {"version": 2, "success": true,
        "message": "OK", "port": )") +
                             c.port + "}}";
    // For accepted cases the port read must equal the case text taken as a number.
    if (c.failure == nullptr) {
      response.fromText(text);
      EXPECT_EQ(response.getPort(), std::stoul(c.port));
    } else {
      expectParsingFailure(response, text, c.failure);
    }
  }
  // A version-1 failure response without a port reads fine, but getPort then throws
  // IllegalStateException.
  ConfigJSONResponseVYT withoutPort;
  withoutPort.fromText(R"({"configResponse": {"version": 1, "success": false, "message": "no"}})");
  EXPECT_FALSE(withoutPort.isSuccessful());
  try {
    withoutPort.getPort();
    ADD_FAILURE() << "no port expected";
  } catch (const exception::IllegalStateException& e) {
    EXPECT_STREQ(e.what(), "Port is not specified in the config response");
  }
}

}  // namespace
}  // namespace zrb::io::vyt
