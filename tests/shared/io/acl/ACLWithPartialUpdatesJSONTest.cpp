// The JSON form of an ACL with partial updates.

#include <gtest/gtest.h>

#include <string>

#include <boost/json.hpp>

#include "shared/acl/ACLTestSupport.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/exception/JSONParsingException.h"
#include "shared/exception/UnsupportedVersionException.h"
#include "shared/io/LogCapture.h"
#include "shared/io/QuarnUtil.h"
#include "shared/io/acl/ACLWithPartialUpdatesJSON.h"

namespace zrb::io {
namespace {

using acl::testing::company;
using acl::testing::keyText;
using acl::testing::rule;
using acl::testing::userKey;
using quarn::base::TimeStamp;
using zrb::testing::LogCapture;

// grant builds a single-company map in which the given key is granted rule "r", covering port 80
// on the host.
acl::ACLAccessMap grant(const acl::PublicKeyPtr& key, const std::string& host,
                        const std::string& name = "c") {
  return acl::ACLAccessMap{{name, company({{"r", rule(host, {80})}}, {{key, {"r"}}})}};
}

// {"c":{"rules":{"r":{"host":<host>,"port":[80]}},"access":{<key>:["r"]}}}
std::string grantText(std::size_t key, const std::string& host, const std::string& name = "c") {
  // The host and company name are pasted in without escaping, so callers pass only plain names.
  return R"({")" + name + R"(":{"rules":{"r":{"host":")" + host + R"(","port":[80]}},"access":{")" +
         keyText(key) + R"(":["r"]}}})";
}

// The updates are inserted with stamp 30 first, yet the written text lists stamp 20 first, so the
// update set orders by time stamp. The update stamped 20 equals the full ACL's stamp and is kept,
// which gives two updates in RoundTrip.
std::shared_ptr<acl::ACLWithPartialUpdates> sample() {
  acl::PartialACLUpdates updates;
  updates.insert(
      acl::PartialACLUpdate(grant(userKey(1), "b.example"), TimeStamp::fromMilliseconds(30)));
  updates.insert(
      acl::PartialACLUpdate(grant(userKey(2), "a.example"), TimeStamp::fromMilliseconds(20)));
  return std::make_shared<acl::ACLWithPartialUpdates>(
      grant(userKey(0), "full.example"), std::move(updates), TimeStamp::fromMilliseconds(20));
}

// The full ACL's stamp, then its companies, then the updates in time order, each with its own
// stamp and companies, all compact.
TEST(ACLWithPartialUpdatesJSONTest, ExactCompactText) {
  EXPECT_EQ(partialAclToText(sample()),
            R"({"aclWithPartialUpdates":{"version":1,"timestamp":20,"acls":)" +
                grantText(0, "full.example") + R"(,"partialACLUpdates":[{"timestamp":20,"acls":)" +
                grantText(2, "a.example") + R"(},{"timestamp":30,"acls":)" +
                grantText(1, "b.example") + "}]}}");
  // The time stamp and the update list are always written.
  EXPECT_EQ(partialAclToText(std::make_shared<acl::ACLWithPartialUpdates>()),
            R"({"aclWithPartialUpdates":{"version":1,"timestamp":0,"acls":{},)"
            R"("partialACLUpdates":[]}})");
  try {
    // A null object is refused with the same message the plain ACL writer uses.
    partialAclToText(nullptr);
    ADD_FAILURE() << "accepted a null object";
  } catch (const exception::IllegalArgumentException& e) {
    EXPECT_STREQ(e.what(), "Null ACL is passed to the serialization procedure.");
  }
}

TEST(ACLWithPartialUpdatesJSONTest, RoundTrip) {
  const auto written = sample();
  const auto read = partialAclFromText(partialAclToText(written));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(partialAclToText(read), partialAclToText(written));
  EXPECT_EQ(read->getTimestamp(), TimeStamp::fromMilliseconds(20));
  EXPECT_EQ(read->getPartialUpdates().size(), 2u);
  // The allowed keys come back in the same order, three of them from the full ACL and both
  // updates, compared pairwise with equals.
  ASSERT_EQ(read->getAllowedPublicKeys().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(read->getAllowedPublicKeys()[i]->equals(*written->getAllowedPublicKeys()[i]));
  }
  EXPECT_TRUE(read->getUserACL(userKey(1))->isAccessAllowed("b.example", 80));
  EXPECT_TRUE(read->getUserACL(userKey(0))->isAccessAllowed("full.example", 80));
}

// Member order inside an update does not matter: the first one lists "acls" before "timestamp".
// The two updates stamped 15 keep their array order, and the update stamped 9, older than the full
// ACL's 10, is dropped.
TEST(ACLWithPartialUpdatesJSONTest, ReadingKeepsArrayOrderAmongEqualTimes) {
  const std::string text = R"({"aclWithPartialUpdates":{"version":1,"timestamp":10,"acls":{},)"
                           R"("partialACLUpdates":[{"acls":)" +
                           grantText(0, "first.example", "one") +
                           R"(,"timestamp":15},)"
                           R"({"timestamp":15,"acls":)" +
                           grantText(0, "second.example", "two") +
                           R"(},)"
                           R"({"timestamp":9,"acls":)" +
                           grantText(1, "old.example") + "}]}}";
  const auto acl = partialAclFromText(text);
  // The update older than the full ACL is dropped; the later of the equal ones decides.
  EXPECT_EQ(acl->getPartialUpdates().size(), 2u);
  // Both equal-time updates grant userKey(0), and the one later in the array, company "two", is
  // the one that applies.
  EXPECT_EQ(acl->getUserCompany(userKey(0)), "two");
  EXPECT_FALSE(acl->hasUserACL(userKey(1)));
}

// Without a top-level stamp the full ACL takes the default TimeStamp, which is written as 0. The
// update at -1 is older and dropped, while the one at 0 is kept, leaving userKey(1) as the only
// allowed key.
TEST(ACLWithPartialUpdatesJSONTest, MissingTopLevelTimeStampMeansTheDefault) {
  const std::string text = R"({"aclWithPartialUpdates":{"version":1,"acls":{},)"
                           R"("partialACLUpdates":[{"timestamp":-1,"acls":)" +
                           grantText(0, "a.example") + R"(},{"timestamp":0,"acls":)" +
                           grantText(1, "b.example") + "}]}}";
  const auto acl = partialAclFromText(text);
  EXPECT_EQ(acl->getTimestamp(), TimeStamp());
  ASSERT_EQ(acl->getPartialUpdates().size(), 1u);
  ASSERT_EQ(acl->getAllowedPublicKeys().size(), 1u);
  EXPECT_TRUE(acl->getAllowedPublicKeys()[0]->equals(*userKey(1)));
}

// Versions other than 1 raise UnsupportedVersionException with the same wording as the stored
// form, and nothing is logged.
TEST(ACLWithPartialUpdatesJSONTest, OtherVersionsAreRefused) {
  for (const int version : {2, 0}) {
    SCOPED_TRACE(version);
    LogCapture log;
    try {
      partialAclFromText(R"({"aclWithPartialUpdates":{"version":)" + std::to_string(version) +
                         R"(,"acls":{},"partialACLUpdates":[]}})");
      ADD_FAILURE() << "accepted";
    } catch (const exception::UnsupportedVersionException& e) {
      EXPECT_EQ(e.getVersion(), static_cast<std::uint64_t>(version));
      EXPECT_EQ(e.getMessage(),
                "Wrong object version: " + std::to_string(version) + ", expected is: 1");
    }
    EXPECT_TRUE(log.take().empty());
  }
}

// Every structural error, including a top-level array, is wrapped here as "System error code: ...
// ; Message: ..." under the aclWithPartialUpdates prefix. This differs from aclFromText, which
// lets not_object pass unwrapped. The port 1e6 in an update gives not_exact.
TEST(ACLWithPartialUpdatesJSONTest, BrokenDocuments) {
  const auto main = [](const std::string& inner) {
    return R"({"aclWithPartialUpdates":)" + inner + "}";
  };
  struct Case {
    std::string name;
    std::string text;
    boost::json::error code;
  };
  const Case cases[] = {
      {"top level is an array", "[]", boost::json::error::not_object},
      {"other main object", R"({"acl":{}})", boost::json::error::not_found},
      {"main object as text", main(R"("x")"), boost::json::error::not_object},
      {"no version", main(R"({"acls":{},"partialACLUpdates":[]})"), boost::json::error::not_found},
      {"no acls", main(R"({"version":1,"partialACLUpdates":[]})"), boost::json::error::not_found},
      {"time stamp as text",
       main(R"({"version":1,"timestamp":"x","acls":{},"partialACLUpdates":[]})"),
       boost::json::error::not_number},
      {"no update list", main(R"({"version":1,"acls":{}})"), boost::json::error::not_found},
      {"update list as object", main(R"({"version":1,"acls":{},"partialACLUpdates":{}})"),
       boost::json::error::not_array},
      {"update as number", main(R"({"version":1,"acls":{},"partialACLUpdates":[1]})"),
       boost::json::error::not_object},
      {"update without time stamp",
       main(R"({"version":1,"acls":{},"partialACLUpdates":[{"acls":{}}]})"),
       boost::json::error::not_found},
      {"update without acls",
       main(R"({"version":1,"acls":{},"partialACLUpdates":[{"timestamp":1}]})"),
       boost::json::error::not_found},
      {"bad port in an update",
       main(R"({"version":1,"acls":{},"partialACLUpdates":[{"timestamp":1,"acls":{"c":{"rules":)"
            R"({"r":{"host":"h","port":[1e6]}},"access":{}}}}]})"),
       boost::json::error::not_exact},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const boost::system::error_code code = boost::json::make_error_code(c.code);
    const std::string expected =
        "error validating aclWithPartialUpdates json: System error code: " + code.to_string() +
        "; Message: " + code.message();
    try {
      partialAclFromText(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const exception::JSONParsingException& e) {
      EXPECT_EQ(e.getMessage(), expected);
    }
    EXPECT_TRUE(log.loggedOnce(10, expected));
  }
}

TEST(ACLWithPartialUpdatesJSONTest, TextThatIsNoJSON) {
  // An empty text, an unclosed brace and trailing characters after a document are all parse
  // failures, wrapped with the aclWithPartialUpdates prefix and logged once.
  for (const std::string text : {"", "{", R"({"aclWithPartialUpdates":{}} x)"}) {
    SCOPED_TRACE(text);
    LogCapture log;
    try {
      partialAclFromText(text);
      ADD_FAILURE() << "accepted";
    } catch (const exception::JSONParsingException& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("error validating aclWithPartialUpdates json: ", 0), 0u) << message;
      EXPECT_TRUE(log.loggedOnce(10, message));
    }
  }
}

}  // namespace
}  // namespace zrb::io
