// The portal's ACL response document: defaults, validation messages, and the conversion between
// its "acls" and the ACL model.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/json.hpp>

#include "shared/acl/ACLTestSupport.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/exception/JSONParsingException.h"
#include "shared/exception/UnsupportedVersionException.h"
#include "shared/io/LogCapture.h"
#include "shared/io/QuarnUtil.h"
#include "shared/io/acl/ACLJSONResponse.h"

namespace zrb::io {
namespace {

using acl::testing::company;
using acl::testing::keyText;
using acl::testing::rule;
using acl::testing::userKey;
using zrb::testing::LogCapture;

std::string responseText(const std::string& acls, const std::string& version = "3",
                         const std::string& success = "true") {
  return R"({"aclResponse": {"version": )" + version + R"(, "success": )" + success +
         R"(, "message": "OK", "acls": )" + acls + "}}";
}

// One company "c" with the given rules and access members.
std::string oneCompany(const std::string& rules, const std::string& access) {
  return R"({"c": {"rules": )" + rules + R"(, "access": )" + access + "}}";
}

const std::string kRule = R"({"r": {"host": "h.example", "port": [80]}})";

// A default-constructed response writes version 3, success true, message "OK" and an empty "acls"
// object, in the indented form with four spaces per level. The empty object prints as a blank line
// between its braces. No "publicKeySubset" member is written, so the subset reads as absent.
TEST(ACLJSONResponseTest, NewDocument) {
  EXPECT_EQ(ACLJSONResponse::mainObjectName(), "aclResponse");
  EXPECT_EQ(ACLJSONResponse::supportedVersion(), 3u);
  const ACLJSONResponse response;
  EXPECT_EQ(response.toText(),
            "{\n"
            "    \"aclResponse\" : {\n"
            "        \"version\" : 3,\n"
            "        \"success\" : true,\n"
            "        \"message\" : \"OK\",\n"
            "        \"acls\" : {\n"
            "\n"
            "        }\n"
            "    }\n"
            "}\n");
  EXPECT_TRUE(response.getACLAccessMap().empty());
  EXPECT_FALSE(response.getPublicKeySubset().has_value());
}

// Each case must fail with a JSONParsingException whose message is the fixed prefix followed by
// the case's detail. The same text must be logged once at level 10.
TEST(ACLJSONResponseTest, ValidationMessages) {
  struct Case {
    std::string name;
    std::string text;
    std::string detail;  // after "error validating aclResponse json: "
  };
  const std::string access = R"({")" + keyText(0) + R"(": ["r"]})";
  // Versions must be whole, non-negative numbers: "3" as text, -1 and 2.5 fail here, while 2.0 is
  // accepted in AcceptedEdgeForms. Ports must be whole numbers from 0 to 65535, so 65536, -1, 80.5
  // and "80" all give "wrong port value". Companies are checked in document order, so the last
  // case reports the broken "b" after "a" has passed.
  const Case cases[] = {
      {"version as text", responseText("{}", "\"3\""), "entry 'version' is invalid or missing"},
      {"negative version", responseText("{}", "-1"), "entry 'version' is invalid or missing"},
      {"fractional version", responseText("{}", "2.5"), "entry 'version' is invalid or missing"},
      {"success as number", responseText("{}", "3", "1"), "entry 'success' is invalid or missing"},
      {"message missing", R"({"aclResponse": {"version": 3, "success": true, "acls": {}}})",
       "entry 'message' is invalid or missing"},
      {"acls missing", R"({"aclResponse": {"version": 3, "success": true, "message": "OK"}})",
       "entry 'acls' is invalid or missing"},
      {"acls as array", responseText("[]"), "entry 'acls' is invalid or missing"},
      {"company as string", responseText(R"({"c": "acme"})"), "company member is not an object"},
      {"company without rules", responseText(R"({"c": {"access": {}}})"),
       "entry 'rules' is invalid or missing"},
      {"rules as array", responseText(oneCompany("[]", "{}")),
       "entry 'rules' is invalid or missing"},
      {"company without access", responseText(R"({"c": {"rules": )" + kRule + "}}"),
       "entry 'access' is invalid or missing"},
      {"empty rules", responseText(oneCompany("{}", "{}")), "rules member is empty"},
      // The rules are checked before the access members.
      {"empty rules and bad access", responseText(oneCompany("{}", R"({"k": 5})")),
       "rules member is empty"},
      {"rule as array", responseText(oneCompany(R"({"r": []})", "{}")),
       "rules member is not an object"},
      {"rule without host", responseText(oneCompany(R"({"r": {"port": [80]}})", "{}")),
       "entry 'host' is invalid or missing"},
      {"host as number", responseText(oneCompany(R"({"r": {"host": 5, "port": [80]}})", "{}")),
       "entry 'host' is invalid or missing"},
      {"rule without port", responseText(oneCompany(R"({"r": {"host": "h"}})", "{}")),
       "entry 'port' is invalid or missing"},
      {"port as number", responseText(oneCompany(R"({"r": {"host": "h", "port": 80}})", "{}")),
       "entry 'port' is invalid or missing"},
      {"fractional port", responseText(oneCompany(R"({"r": {"host": "h", "port": [80.5]}})", "{}")),
       "wrong port value"},
      {"negative port", responseText(oneCompany(R"({"r": {"host": "h", "port": [-1]}})", "{}")),
       "wrong port value"},
      {"port too large", responseText(oneCompany(R"({"r": {"host": "h", "port": [65536]}})", "{}")),
       "wrong port value"},
      {"port as text", responseText(oneCompany(R"({"r": {"host": "h", "port": ["80"]}})", "{}")),
       "wrong port value"},
      {"access member as string", responseText(oneCompany(kRule, R"({"k": "r"})")),
       "access rules is not an array"},
      {"rule name as number", responseText(oneCompany(kRule, R"({"k": ["r", 1]})")),
       "entry 'rules names' is invalid or missing"},
      {"second company broken",
       responseText(R"({"a": {"rules": )" + kRule + R"(, "access": )" + access + R"(}, "b": 7})"),
       "company member is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ACLJSONResponse response;
    // The capture is created anew for each case, so loggedOnce counts only the lines logged by
    // this case's fromText.
    LogCapture log;
    const std::string expected = "error validating aclResponse json: " + c.detail;
    try {
      response.fromText(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const exception::JSONParsingException& e) {
      EXPECT_EQ(e.getMessage(), expected);
    }
    EXPECT_TRUE(log.loggedOnce(10, expected));
    // The refused document is not taken.
    EXPECT_EQ(response.toText(), ACLJSONResponse().toText());
  }
}

// Versions 0 and 4 pass the type check but lie outside the range the reader takes (1 and 3 are
// accepted elsewhere). They raise UnsupportedVersionException, which carries the number, and
// unlike the validation failures nothing is logged.
TEST(ACLJSONResponseTest, VersionOutsideTheRangeIsNotLogged) {
  for (const int version : {0, 4}) {
    SCOPED_TRACE(version);
    ACLJSONResponse response;
    LogCapture log;
    try {
      response.fromText(responseText("{}", std::to_string(version)));
      ADD_FAILURE() << "accepted";
    } catch (const exception::UnsupportedVersionException& e) {
      EXPECT_EQ(e.getVersion(), static_cast<std::uint64_t>(version));
      EXPECT_EQ(e.getMessage(), "error validating aclResponse json: unsupported version " +
                                    std::to_string(version));
    }
    EXPECT_TRUE(log.take().empty());
  }
}

// These forms all pass fromText. 80.0 counts as a whole port, and 0 and 65535 are the range ends.
// An empty port list is allowed. Rule names in "access" are not matched against "rules", members
// the reader does not know are ignored, success false is accepted, and key texts are not decoded
// at this stage.
TEST(ACLJSONResponseTest, AcceptedEdgeForms) {
  struct Case {
    std::string name;
    std::string text;
  };
  const Case cases[] = {
      {"version 1", responseText("{}", "1")},
      {"version 2.0", responseText("{}", "2.0")},
      {"no companies", responseText("{}")},
      {"port written as 80.0",
       responseText(oneCompany(R"({"r": {"host": "h", "port": [80.0, 0, 65535]}})", "{}"))},
      {"empty port list", responseText(oneCompany(R"({"r": {"host": "h", "port": []}})", "{}"))},
      {"unknown rule name and extra members",
       responseText(R"({"c": {"rules": )" + kRule + R"(, "access": {")" + keyText(0) +
                    R"(": ["nope"]}, "comment": 1}})")},
      {"failed response", responseText("{}", "3", "false")},
      {"key texts are not checked here", responseText(oneCompany(kRule, R"({"!!": []})"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ACLJSONResponse response;
    // Only fromText runs here; no ACL model is built, which is why a key text such as "!!" is not
    // refused.
    EXPECT_NO_THROW(response.fromText(c.text));
  }
}

TEST(ACLJSONResponseTest, ReadsTheACLContent) {
  // The two companies are written in reverse name order. The port 8443.0 is read as 8443, and
  // userKey(1)'s list names "gone", which is not among zeta's rules.
  const std::string text = responseText(
      R"({"zeta": {"rules": {"web": {"host": "app.example.com", "port": [443, 8443.0]},
                              "all": {"host": "*", "port": [0]}},
                   "access": {")" +
      keyText(0) + R"(": ["web"], ")" + keyText(1) + R"(": ["all", "web", "gone"]}},
          "alpha": {"rules": {"db": {"host": "10.0.0.0/8", "port": []}},
                    "access": {")" +
      keyText(1) + R"(": ["db"]}}})");
  ACLJSONResponse response;
  LogCapture log;
  response.fromText(text);
  // The missing rule is not refused; building the model logs "Cannot find the rule: gone" once and
  // goes on.
  const std::shared_ptr<acl::ACL> acl = response.getACL();
  EXPECT_TRUE(log.loggedOnce(10, "Cannot find the rule: gone"));
  // A response carries no time stamp, so the ACL built from it has none.
  EXPECT_FALSE(acl->getTimestamp().has_value());

  const acl::ACLAccessMap& map = acl->getAccessMap();
  ASSERT_EQ(map.size(), 2u);
  // The access map orders companies by name, so "alpha" comes first although the document lists it
  // second.
  EXPECT_EQ(map.begin()->first, "alpha");
  const acl::CompanyACL& zeta = *map.at("zeta");
  ASSERT_EQ(zeta.getRules().size(), 2u);
  EXPECT_EQ(zeta.getRules().at("web")->getHost(), "app.example.com");
  EXPECT_EQ(zeta.getRules().at("web")->getPorts(), (std::vector<std::uint16_t>{443, 8443}));
  EXPECT_EQ(map.at("alpha")->getRules().at("db")->getPorts(), std::vector<std::uint16_t>{});
  ASSERT_EQ(zeta.getAccessList().size(), 2u);
  EXPECT_TRUE(zeta.getAccessList()[0]->getPublicKey()->equals(*userKey(0)));
  // The rule names are kept exactly as written, including "gone", even though no rule of that name
  // exists.
  EXPECT_EQ(zeta.getAccessList()[1]->getRuleNames(),
            (std::vector<std::string>{"all", "web", "gone"}));

  // userKey(1): "alpha" sorts first and decides.
  const auto user = acl->getUserACL(userKey(1));
  EXPECT_FALSE(user->isAccessAllowed("app.example.com", 443));
  EXPECT_FALSE(user->isAccessAllowed("10.1.1.1", 80));
  EXPECT_TRUE(acl->getUserACL(userKey(0))->isAccessAllowed("app.example.com", 8443));
  // The count is three, one per access entry across both companies, so userKey(1) is counted
  // twice.
  EXPECT_EQ(acl->getAllowedPublicKeys().size(), 3u);
}

// fromText accepts this Base64 text without decoding it. Decoding happens in getACLAccessMap,
// which throws a std::exception from the key platform rather than a QuarnGatewayException.
TEST(ACLJSONResponseTest, KeyTextThatIsNoKeyRaisesThePlatformsException) {
  ACLJSONResponse response;
  response.fromText(responseText(oneCompany(kRule, R"({"bm90IGEga2V5": ["r"]})")));
  EXPECT_THROW(response.getACLAccessMap(), std::exception);
  try {
    response.getACLAccessMap();
  } catch (const exception::QuarnGatewayException&) {
    ADD_FAILURE() << "a key failure is the platform's, not the program's";
  } catch (const std::exception&) {
  }
}

// setACL appends its companies after the "keep" company that was already present, and writes them
// sorted by company name. Within a company the rules come out sorted by name, but access entries
// keep their list order: userKey(1) is listed before userKey(0).
TEST(ACLJSONResponseTest, SetACLWritesCompaniesInNameOrderAndKeepsOthers) {
  ACLJSONResponse response;
  response.fromText(responseText(R"({"keep": {"rules": )" + kRule + R"(, "access": {}}})"));
  const auto acl = std::make_shared<acl::ACL>(acl::ACLAccessMap{
      {"b", company({{"z", rule("z.example", {1})}, {"a", rule("a.example", {0})}},
                    {{userKey(1), {"z"}}, {userKey(0), {"a", "z"}}})},
      {"a", company({{"r", rule("r.example", {2})}}, {})}});
  response.setACL(acl);
  // mainObject exposes the underlying boost::json object, so the compact serialize shows the exact
  // member order.
  const boost::json::object& acls = response.mainObject().at("acls").as_object();
  std::vector<std::string> names;
  for (const auto& member : acls) names.emplace_back(member.key());
  EXPECT_EQ(names, (std::vector<std::string>{"keep", "a", "b"}));
  EXPECT_EQ(boost::json::serialize(acls.at("b")),
            R"({"rules":{"a":{"host":"a.example","port":[0]},"z":{"host":"z.example","port":[1]}},)"
            R"("access":{")" +
                keyText(1) + R"(":["z"],")" + keyText(0) + R"(":["a","z"]}})");
  // What was written reads back as the same ACL.
  ACLJSONResponse read;
  // Reading the indented text back yields three companies, "keep" included. Rule "a" lists port 0
  // and still allows port 9, so port 0 here grants every port.
  read.fromText(response.toText());
  EXPECT_EQ(read.getACLAccessMap().size(), 3u);
  EXPECT_TRUE(read.getACL()->getUserACL(userKey(0))->isAccessAllowed("a.example", 9));

  try {
    // A null ACL is refused with IllegalArgumentException, and the message is checked word for
    // word.
    response.setACL(nullptr);
    ADD_FAILURE() << "accepted a null ACL";
  } catch (const exception::IllegalArgumentException& e) {
    EXPECT_STREQ(e.what(), "cannot set null acl to ACL json response");
  }
}

// Two distinct key objects that compare equal map to the same key text. The access object keeps
// one member at the first key's position, with the names of the later entry: "second", not
// "first".
TEST(ACLJSONResponseTest, RepeatedKeyTextKeepsOneMemberWithTheLaterNames) {
  ACLJSONResponse response;
  response.setACL(std::make_shared<acl::ACL>(acl::ACLAccessMap{
      {"c", company({}, {{userKey(0), {"first"}},
                         {userKey(1), {"other"}},
                         {acl::testing::sameKeyAgain(userKey(0)), {"second"}}})}}));
  EXPECT_EQ(boost::json::serialize(response.mainObject().at("acls").at("c").at("access")),
            R"({")" + keyText(0) + R"(":["second"],")" + keyText(1) + R"(":["other"]})");
}

// A "publicKeySubset" of 5 passes fromText unchecked. Only getPublicKeySubset fails, with the JSON
// library's system_error. setPublicKeySubset replaces the member, and that value survives a write
// and a read.
TEST(ACLJSONResponseTest, PublicKeySubsetIsCarriedNotValidated) {
  ACLJSONResponse response;
  response.fromText(R"({"aclResponse": {"version": 3, "success": true, "message": "OK",
                        "acls": {}, "publicKeySubset": 5}})");
  EXPECT_THROW(response.getPublicKeySubset(), boost::system::system_error);
  response.setPublicKeySubset({userKey(0)});
  ACLJSONResponse read;
  read.fromText(response.toText());
  const auto subset = read.getPublicKeySubset();
  ASSERT_TRUE(subset.has_value());
  ASSERT_EQ(subset->size(), 1u);
  EXPECT_TRUE((*subset)[0]->equals(*userKey(0)));
}

}  // namespace
}  // namespace zrb::io
