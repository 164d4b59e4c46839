// The stored ACL form and the reader of any ACL text.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include <boost/json.hpp>

#include "shared/acl/ACLTestSupport.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/exception/JSONParsingException.h"
#include "shared/exception/UnsupportedVersionException.h"
#include "shared/io/LogCapture.h"
#include "shared/io/QuarnUtil.h"
#include "shared/io/acl/ACLJSON.h"
#include "shared/io/acl/ACLJSONResponse.h"

namespace zrb::io {
namespace {

using acl::testing::company;
using acl::testing::keyText;
using acl::testing::rule;
using acl::testing::userKey;
using quarn::base::TimeStamp;
using zrb::testing::LogCapture;

// 10 is the log level the captures are checked against for refused documents.
constexpr int kError = 10;

// zeta's access grants userKey(1) a rule name "nope" that no rule carries. alpha has no rules at
// all, which the stored form accepts but response validation refuses ("rules member is empty");
// AcceptedForms relies on that.
std::shared_ptr<acl::ACL> sampleACL(std::optional<TimeStamp> timestamp) {
  acl::ACLAccessMap map{
      {"zeta", company({{"web", rule("app.example.com", {443, 8443})}, {"all", rule("*", {0})}},
                       {{userKey(1), {"web", "nope"}}, {userKey(0), {"all"}}})},
      {"alpha", company({}, {{userKey(2), {}}})}};
  return timestamp ? std::make_shared<acl::ACL>(map, *timestamp) : std::make_shared<acl::ACL>(map);
}

// Everything the stored form carries, in one comparable text.
std::string describe(const acl::ACL& acl) {
  // The text starts with the raw time stamp or "-" when there is none. It then follows the maps'
  // own iteration order, so two equal texts mean equal content in the same order.
  std::string text = acl.getTimestamp() ? std::to_string(acl.getTimestamp()->getRawValue()) : "-";
  for (const auto& [name, company] : acl.getAccessMap()) {
    text += "|" + name + ":";
    for (const auto& [ruleName, rule] : company->getRules()) {
      text += ruleName + "=" + rule->getHost();
      for (const auto port : rule->getPorts()) text += "," + std::to_string(port);
      text += ";";
    }
    for (const auto& entry : company->getAccessList()) {
      text += QuarnUtil::encodePublicKey(entry->getPublicKey()) + "[";
      for (const auto& ruleName : entry->getRuleNames()) text += ruleName + " ";
      text += "]";
    }
  }
  return text;
}

// aclFromText must refuse the text with exactly `expected`, logged once at error level.
void expectRefused(const std::string& text, const std::string& expected) {
  // The capture is scoped to this call, so loggedOnce counts only the refusal being tested.
  LogCapture log;
  try {
    aclFromText(text);
    ADD_FAILURE() << "accepted";
  } catch (const exception::JSONParsingException& e) {
    EXPECT_EQ(e.getMessage(), expected);
  }
  EXPECT_TRUE(log.loggedOnce(kError, expected));
}

// The stored form is compact, with version 1 and the raw millisecond stamp. Companies are sorted
// by name (alpha before zeta) and rules by name (all before web). Access entries keep list order,
// with userKey(1) before userKey(0).
TEST(ACLStoredFormTest, ExactCompactText) {
  LogCapture log;
  const std::string text = aclToText(sampleACL(TimeStamp::fromMilliseconds(1765694434123)));
  EXPECT_EQ(text, R"({"acl":{"version":1,"timestamp":1765694434123,"acls":{)"
                  R"("alpha":{"rules":{},"access":{")" +
                      keyText(2) +
                      R"(":[]}},)"
                      R"("zeta":{"rules":{"all":{"host":"*","port":[0]},)"
                      R"("web":{"host":"app.example.com","port":[443,8443]}},"access":{")" +
                      keyText(1) + R"(":["web","nope"],")" + keyText(0) + R"(":["all"]}}}}})");
  // Without a time stamp the member is left out.
  const std::string untimed = aclToText(sampleACL(std::nullopt));
  // rfind(prefix, 0) == 0 checks that the untimed text starts with the prefix, with "acls"
  // directly after "version".
  EXPECT_EQ(untimed.rfind(R"({"acl":{"version":1,"acls":{"alpha")", 0), 0u) << untimed;
  EXPECT_EQ(untimed.find("timestamp"), std::string::npos);
  // Neither text may contain any whitespace character.
  for (const std::string& t : {text, untimed}) {
    EXPECT_EQ(t.find_first_of(" \n\t\r"), std::string::npos);
  }
}

// Each stamp must round-trip exactly: a large positive value, -5, the default TimeStamp, and none.
// A default stamp and a missing stamp stay distinct after reading.
TEST(ACLStoredFormTest, RoundTrip) {
  LogCapture log;
  for (const std::optional<TimeStamp> stamp :
       {std::optional<TimeStamp>(TimeStamp::fromMilliseconds(1765694434123)),
        std::optional<TimeStamp>(TimeStamp::fromMilliseconds(-5)),
        std::optional<TimeStamp>(TimeStamp()), std::optional<TimeStamp>()}) {
    SCOPED_TRACE(stamp ? std::to_string(stamp->getRawValue()) : "none");
    const std::shared_ptr<acl::ACL> written = sampleACL(stamp);
    const std::shared_ptr<acl::ACL> read = aclFromText(aclToText(written));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(describe(*read), describe(*written));
    EXPECT_EQ(read->getTimestamp(), stamp);
    // Writing the read ACL again gives the identical text, so the form is stable over repeated
    // round trips.
    EXPECT_EQ(aclToText(read), aclToText(written));
    // Access to 8443 holds for userKey(1) even though its list also names the missing rule "nope".
    EXPECT_TRUE(read->getUserACL(userKey(1))->isAccessAllowed("app.example.com", 8443));
  }
  try {
    aclToText(nullptr);
    ADD_FAILURE() << "accepted a null ACL";
  } catch (const exception::IllegalArgumentException& e) {
    EXPECT_STREQ(e.what(), "Null ACL is passed to the serialization procedure.");
  }
  // The boost::json conversion itself refuses a null pointer, not only the aclToText wrapper.
  EXPECT_THROW(boost::json::value_from(std::shared_ptr<acl::ACL>()),
               exception::IllegalArgumentException);
}

// However the portal orders companies and rules, the stored text lists both sorted by name. Access
// entries keep the portal's order.
TEST(ACLStoredFormTest, NamesComeOutInOrderWhateverThePortalUsed) {
  ACLJSONResponse response;
  response.fromText(R"({"aclResponse": {"version": 3, "success": true, "message": "OK", "acls": {
      "b": {"rules": {"z": {"host": "z", "port": [1]}, "a": {"host": "a", "port": [2]}},
            "access": {")" +
                    keyText(1) + R"(": ["z"], ")" + keyText(0) + R"(": ["a"]}},
      "a": {"rules": {"r": {"host": "r", "port": [3]}}, "access": {}}}}})");
  EXPECT_EQ(
      aclToText(response.getACL()),
      R"({"acl":{"version":1,"acls":{"a":{"rules":{"r":{"host":"r","port":[3]}},"access":{}},)"
      R"("b":{"rules":{"a":{"host":"a","port":[2]},"z":{"host":"z","port":[1]}},"access":{")" +
          keyText(1) + R"(":["z"],")" + keyText(0) + R"(":["a"]}}}}})");
}

// aclFromText picks the reader by the main object's name: "acl" for the stored form, "aclResponse"
// for the portal's response. The stored form ignores other members at both levels. A response of
// version 1 with success false still yields its ACL.
TEST(ACLFromTextTest, AcceptedForms) {
  const std::string access = R"({")" + keyText(0) + R"(": ["r"]})";
  const std::string company = R"({"c": {"rules": {"r": {"host": "h.example", "port": [80]}},
                                         "access": )" +
                              access + "}}";
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::int64_t> timestamp;
  };
  const Case cases[] = {
      {"stored form", R"({"acl":{"version":1,"timestamp":42,"acls":)" + company + "}}", 42},
      {"stored form without time stamp", R"({"acl":{"version":1,"acls":)" + company + "}}",
       std::nullopt},
      {"stored form with members it ignores",
       R"({"note": 1, "acl":{"acls":)" + company + R"(, "extra": [], "version": 1}})",
       std::nullopt},
      {"stored form with a port written 80.0",
       R"({"acl":{"version":1,"acls":{"c": {"rules": {"r": {"host": "h.example",
           "port": [80.0]}}, "access": )" +
           access + "}}}}",
       std::nullopt},
      {"response",
       R"({"aclResponse": {"version": 3, "success": true, "message": "OK", "acls": )" + company +
           "}}",
       std::nullopt},
      {"failed response of version 1",
       R"({"aclResponse": {"version": 1, "success": false, "message": "no", "acls": )" + company +
           "}}",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<acl::ACL> acl = aclFromText(c.text);
    ASSERT_NE(acl, nullptr);
    // Only the stored form carries a time stamp; the response cases expect none.
    EXPECT_EQ(acl->getTimestamp(),
              c.timestamp ? std::optional<TimeStamp>(TimeStamp::fromMilliseconds(*c.timestamp))
                          : std::nullopt);
    EXPECT_TRUE(acl->getUserACL(userKey(0))->isAccessAllowed("h.example", 80));
    // The rule lists only port 80, so port 81 on the same host is refused.
    EXPECT_FALSE(acl->getUserACL(userKey(0))->isAccessAllowed("h.example", 81));
  }
  // A company without rules can only come through the stored form.
  const auto ruleless = aclFromText(R"({"acl":{"version":1,"acls":{"c":{"rules":{},"access":{")" +
                                    keyText(0) + R"(":[]}}}}})");
  // The key is present but granted no rules, so it is refused even on the host and port the other
  // cases allow.
  EXPECT_FALSE(ruleless->getUserACL(userKey(0))->isAccessAllowed("h.example", 80));
  // The indented response that the portal sends is read with the response checks, which refuse
  // a company without rules.
  ACLJSONResponse indented;
  // sampleACL includes "alpha" with no rules, so this response text fails validation when read
  // back.
  indented.setACL(sampleACL(std::nullopt));
  LogCapture log;
  EXPECT_THROW(aclFromText(indented.toText()), exception::JSONParsingException);
  // The copy keeps only "zeta", which has rules, so its response text passes and describes the
  // same content.
  const auto withRules = std::make_shared<acl::ACL>(
      acl::ACLAccessMap{{"zeta", sampleACL(std::nullopt)->getAccessMap().at("zeta")}});
  indented = ACLJSONResponse();
  indented.setACL(withRules);
  EXPECT_EQ(describe(*aclFromText(indented.toText())), describe(*withRules));
}

// The key is generated with explicit curve parameters, which needs the openssl and base64 tools on
// the PATH. Reading it without the validity check gives an empty curve name. aclFromText stores it
// under its named curve instead, and the stored text carries only that named encoding.
TEST(ACLFromTextTest, KeyWithExplicitCurveParametersIsStoredUnderItsCurveName) {
  const std::string command =
      "openssl ecparam -name prime256v1 -genkey -noout | openssl ec -pubout -param_enc explicit "
      "-outform DER 2>/dev/null | base64 -w0";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string explicitText;
  char buffer[512];
  std::size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) explicitText.append(buffer, count);
  // pclose returns the exit status of the pipeline's last command; 0 is required before the key
  // text is used.
  ASSERT_EQ(pclose(pipe), 0);
  const auto explicitKey = QuarnUtil::decodePublicKeyWithoutValidityCheck(explicitText);
  ASSERT_EQ(explicitKey->getCurveName(), "");

  const std::shared_ptr<acl::ACL> acl =
      aclFromText(R"({"acl":{"version":1,"acls":{"c":{"rules":{"r":{"host":"h","port":[0]}},)"
                  R"("access":{")" +
                  explicitText + R"(":["r"]}}}}})");
  const acl::PublicKeyPtr stored = acl->getAllowedPublicKeys().at(0);
  EXPECT_EQ(stored->getCurveName(), "prime256v1");
  const std::string named = QuarnUtil::encodePublicKey(stored);
  // The named encoding differs from the explicit one, so the stored text can be told apart from
  // the input.
  EXPECT_NE(named, explicitText);
  EXPECT_NE(aclToText(acl).find(named), std::string::npos);
  EXPECT_EQ(aclToText(acl).find(explicitText), std::string::npos);
  // A client presents the named form; it finds the user.
  EXPECT_TRUE(acl->getUserACL(QuarnUtil::decodePublicKey(named))->isAccessAllowed("h", 1));
}

// Parse failures are wrapped in JSONParsingException with the prefix "error validating acl or
// aclResponse json: " and logged once. Comments, trailing commas and a second document are all
// refused. Thirty-two arrays around an object make 33 levels, one past the parser's depth limit.
TEST(ACLFromTextTest, TextThatIsNoJSON) {
  struct Case {
    std::string name;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"syntax error", R"({"acl": {version: 1}})"},
      {"comment", R"({"acl": {"version": 1, "acls": {}}} // cached)"},
      {"trailing comma", R"({"acl": {"version": 1, "acls": {},}})"},
      {"two documents", R"({"acl": {}} {"acl": {}})"},
      {"nested 33 deep", std::string(32, '[') + "{}" + std::string(32, ']')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    try {
      aclFromText(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const exception::JSONParsingException& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("error validating acl or aclResponse json: ", 0), 0u) << message;
      EXPECT_TRUE(log.loggedOnce(kError, message));
    }
  }
  // 32 levels are still fine for the parser (and then no document).
  EXPECT_THROW(aclFromText(std::string(31, '[') + "{}" + std::string(31, ']')),
               boost::system::system_error);
}

// A top-level value that parses but is not an object escapes unwrapped, as the JSON library's
// system_error with code not_object, and is not turned into a JSONParsingException.
TEST(ACLFromTextTest, TopLevelThatIsNoObjectRaisesTheLibrarysError) {
  for (const std::string text : {"[]", "5", "\"acl\"", "null"}) {
    SCOPED_TRACE(text);
    LogCapture log;
    try {
      aclFromText(text);
      ADD_FAILURE() << "accepted";
    } catch (const exception::JSONParsingException&) {
      ADD_FAILURE() << "not the JSON library's error";
    } catch (const boost::system::system_error& e) {
      EXPECT_EQ(e.code(), boost::json::error::not_object);
    }
  }
}

// A stored form with any version but 1 raises UnsupportedVersionException and logs nothing. The
// message prints the signed value, while getVersion returns it cast to 64 unsigned bits: -1
// becomes 18446744073709551615.
TEST(ACLFromTextTest, StoredFormOfAnotherVersion) {
  for (const std::int64_t version : {2, 0, -1}) {
    SCOPED_TRACE(version);
    LogCapture log;
    try {
      aclFromText(R"({"acl":{"version":)" + std::to_string(version) + R"(,"acls":{}}})");
      ADD_FAILURE() << "accepted";
    } catch (const exception::UnsupportedVersionException& e) {
      EXPECT_EQ(e.getMessage(),
                "Wrong object version: " + std::to_string(version) + ", expected is: 1");
      EXPECT_EQ(e.getVersion(), static_cast<std::uint64_t>(version));
    }
    EXPECT_TRUE(log.take().empty());
  }
}

// In the stored form, each type or shape error surfaces as a JSON library error code. It is
// wrapped in one message built from the code's to_string and message. Ports that do not fit 16
// unsigned bits exactly, such as 65536, -1 and 8.5, give not_exact, while "80" gives not_number.
TEST(ACLFromTextTest, BrokenStoredForms) {
  const std::string key = keyText(0);
  const auto stored = [](const std::string& inner) { return R"({"acl":)" + inner + "}"; };
  const auto withCompany = [&](const std::string& company) {
    return stored(R"({"version":1,"acls":{"c":)" + company + "}}");
  };
  struct Case {
    std::string name;
    std::string text;
    boost::json::error code;
  };
  const Case cases[] = {
      {"acl as array", stored("[]"), boost::json::error::not_object},
      {"no version", stored(R"({"acls":{}})"), boost::json::error::not_found},
      {"version as text", stored(R"({"version":"1","acls":{}})"), boost::json::error::not_number},
      {"no acls", stored(R"({"version":1})"), boost::json::error::not_found},
      {"acls as array", stored(R"({"version":1,"acls":[]})"), boost::json::error::not_object},
      {"company as text", withCompany(R"("c")"), boost::json::error::not_object},
      {"company without rules", withCompany(R"({"access":{}})"), boost::json::error::not_found},
      {"company without access", withCompany(R"({"rules":{}})"), boost::json::error::not_found},
      {"rule as array", withCompany(R"({"rules":{"r":[]},"access":{}})"),
       boost::json::error::not_object},
      {"rule without host", withCompany(R"({"rules":{"r":{"port":[1]}},"access":{}})"),
       boost::json::error::not_found},
      {"host as number", withCompany(R"({"rules":{"r":{"host":1,"port":[1]}},"access":{}})"),
       boost::json::error::not_string},
      {"ports as object", withCompany(R"({"rules":{"r":{"host":"h","port":{}}},"access":{}})"),
       boost::json::error::not_array},
      {"port too large", withCompany(R"({"rules":{"r":{"host":"h","port":[65536]}},"access":{}})"),
       boost::json::error::not_exact},
      {"negative port", withCompany(R"({"rules":{"r":{"host":"h","port":[-1]}},"access":{}})"),
       boost::json::error::not_exact},
      {"fractional port", withCompany(R"({"rules":{"r":{"host":"h","port":[8.5]}},"access":{}})"),
       boost::json::error::not_exact},
      {"port as text", withCompany(R"({"rules":{"r":{"host":"h","port":["80"]}},"access":{}})"),
       boost::json::error::not_number},
      {"access names as text", withCompany(R"({"rules":{},"access":{")" + key + R"(":"r"}})"),
       boost::json::error::not_array},
      {"access name as number", withCompany(R"({"rules":{},"access":{")" + key + R"(":[1]}})"),
       boost::json::error::not_string},
      {"time stamp as text", stored(R"({"version":1,"timestamp":"now","acls":{}})"),
       boost::json::error::not_number},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text is rebuilt from the same error code, so the check follows whatever wording
    // the library gives that code.
    const boost::system::error_code code = boost::json::make_error_code(c.code);
    expectRefused(c.text,
                  "error validating acl json: Error occurred during deserialization of the ACL "
                  "object. System error code: " +
                      code.to_string() + "; Message: " + code.message());
  }
}

// Any main object other than "acl" is handed to the response reader, so these messages carry the
// response prefix. A document with zero members or more than one member reports "document does not
// contain main object". A response of version 9 raises UnsupportedVersionException.
TEST(ACLFromTextTest, NeitherStoredFormNorResponse) {
  struct Case {
    std::string name;
    std::string text;
    std::string detail;
  };
  const Case cases[] = {
      {"other main object", R"({"aclRequest": {"version": 2}})", "wrong main object name"},
      {"empty object", "{}", "document does not contain main object"},
      {"response and one more member",
       R"({"aclResponse": {"version": 3, "success": true, "message": "OK", "acls": {}},
           "more": 1})",
       "document does not contain main object"},
      {"response with bad company", R"({"aclResponse": {"version": 3, "success": true,
           "message": "OK", "acls": {"c": 1}}})",
       "company member is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefused(c.text, "error validating aclResponse json: " + c.detail);
  }
  EXPECT_THROW(aclFromText(R"({"aclResponse": {"version": 9, "success": true, "message": "OK",
                              "acls": {}}})"),
               exception::UnsupportedVersionException);
}

// Key decoding errors are neither program exceptions nor JSON errors; they come from the key
// platform. Errors raised by the ACL model come out as IllegalArgumentException with the model's
// own text.
TEST(ACLFromTextTest, KeyAndModelFailuresPassThrough) {
  // Not Base64, and Base64 that is no key: the platform's exceptions.
  for (const std::string keyText : {"%%%", "bm90IGEga2V5"}) {
    SCOPED_TRACE(keyText);
    try {
      aclFromText(R"({"acl":{"version":1,"acls":{"c":{"rules":{},"access":{")" + keyText +
                  R"(":[]}}}}})");
      ADD_FAILURE() << "accepted";
    } catch (const exception::QuarnGatewayException& e) {
      ADD_FAILURE() << "program exception " << e.what();
    } catch (const boost::system::system_error& e) {
      ADD_FAILURE() << "JSON error " << e.what();
    } catch (const std::exception&) {
    }
  }
  // An empty company name breaks the model.
  EXPECT_EQ(acl::testing::illegalArgumentText([] {
              aclFromText(R"({"acl":{"version":1,"acls":{"":{"rules":{},"access":{}}}}})");
            }),
            "invalid ACL access map: company name is empty or company ACL is null");
  EXPECT_EQ(acl::testing::illegalArgumentText([] {
              aclFromText(R"({"acl":{"version":1,"acls":{"c":{"rules":{"":{"host":"h",)"
                          R"("port":[]}},"access":{}}}}})");
            }),
            "invalid company rules map: rule name is empty or ACL rule is null");
}

}  // namespace
}  // namespace zrb::io
