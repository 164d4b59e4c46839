// The ACL model: building companies and lists, finding a user by key, and access decisions.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ACLTestSupport.h"
#include "quarn/logging/Logger.h"
#include "shared/acl/ACL.h"
#include "shared/acl/UserACL.h"
#include "shared/acl/UserKey.h"
#include "shared/io/LogCapture.h"

namespace zrb::acl {
namespace {

using testing::company;
using testing::illegalArgumentText;
using testing::rule;
using testing::userKey;
using zrb::testing::LogCapture;

// Level that logged lines are compared against.
constexpr int kError = quarn::logging::Logger::kError;

// A default ACL has no companies, no keys and no stamp. getUserACL raises the not-found text even
// for a null key.
TEST(ACLModelTest, EmptyListAdmitsAndFindsNobody) {
  const ACL acl;
  EXPECT_TRUE(acl.getAllowedPublicKeys().empty());
  EXPECT_FALSE(acl.getTimestamp().has_value());
  EXPECT_EQ(acl.findUserACL(userKey(0)), nullptr);
  // Without any company a null key is never looked at.
  EXPECT_EQ(acl.findUserACL(nullptr), nullptr);
  EXPECT_FALSE(acl.hasUserACL(userKey(0)));
  EXPECT_EQ(illegalArgumentText([&] { acl.getUserACL(nullptr); }),
            "user ACL for the specified user not found");
  EXPECT_EQ(illegalArgumentText([&] { acl.getUserACL(userKey(0)); }),
            "user ACL for the specified user not found");
  EXPECT_EQ(illegalArgumentText([&] { acl.getUserCompany(userKey(0)); }),
            "company with the specified user not found");
}

// One company, several users with different grants; each row asks one user about one target.
class ACLDecisionTest : public ::testing::Test {
 protected:
  // "web" allows two ports, "lan" a /8 range on port 22, and "all" any host with port 0.
  // userKey(3) is listed with no rules at all.
  void SetUp() override {
    acl = std::make_shared<ACL>(
        ACLAccessMap{{"acme", company({{"web", rule("app.example.com", {443, 8443})},
                                       {"lan", rule("10.0.0.0/8", {22})},
                                       {"all", rule("*", {0})}},
                                      {{userKey(0), {"web"}},
                                       {userKey(1), {"web", "lan"}},
                                       {userKey(2), {"all"}},
                                       {userKey(3), {}}})}});
  }

  std::shared_ptr<ACL> acl;
};

TEST_F(ACLDecisionTest, DecidesByTheGrantedRulesOnly) {
  struct Case {
    std::size_t user;
    std::string host;
    std::uint16_t port;
    bool allowed;
  };
  const Case cases[] = {
      {0, "app.example.com", 443, true},    {0, "app.example.com", 8443, true},
      {0, "app.example.com", 80, false},    {0, "APP.example.com.", 443, true},
      {0, "other.example.com", 443, false}, {0, "10.1.2.3", 22, false},
      {1, "app.example.com", 443, true},    {1, "10.1.2.3", 22, true},
      {1, "10.1.2.3", 23, false},           {1, "11.1.2.3", 22, false},
      {2, "anything.example", 1, true},     {2, "192.168.1.1", 65535, true},
      {3, "app.example.com", 443, false},   {3, "10.1.2.3", 22, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("user " + std::to_string(c.user) + " -> " + c.host + ":" + std::to_string(c.port));
    const std::shared_ptr<IUserACL> user = acl->getUserACL(userKey(c.user));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->isAccessAllowed(c.host, c.port), c.allowed);
  }
}

// Keys come back in access-list order, compared index by index with userKey(0..3). An unlisted key
// is neither found nor present.
TEST_F(ACLDecisionTest, AdmitsEveryListedKeyAndNoOther) {
  const PublicKeyList& keys = acl->getAllowedPublicKeys();
  ASSERT_EQ(keys.size(), 4u);
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], userKey(i));
  EXPECT_FALSE(acl->hasUserACL(userKey(4)));
  EXPECT_EQ(acl->findUserACL(userKey(4)), nullptr);
  EXPECT_EQ(acl->getUserCompany(userKey(1)), "acme");
}

// A user's rules follow the order of its names, and they are the company's own rule objects:
// EXPECT_EQ on shared pointers compares the pointers.
TEST_F(ACLDecisionTest, UserACLsKeepTheGrantingOrder) {
  const auto user = std::dynamic_pointer_cast<UserACL>(acl->getUserACL(userKey(1)));
  ASSERT_NE(user, nullptr);
  const CompanyACL& acme = *acl->getAccessMap().at("acme");
  ASSERT_EQ(user->getRules().size(), 2u);
  EXPECT_EQ(user->getRules()[0], acme.getRules().at("web"));
  EXPECT_EQ(user->getRules()[1], acme.getRules().at("lan"));
}

// "a" is given after "b" but sorts first, and the first company in name order that lists the key
// decides alone. The key is listed by both companies, so it appears twice among the allowed keys.
TEST(ACLModelTest, FirstCompanyInNameOrderDecides) {
  const PublicKeyPtr key = userKey(0);
  const ACL acl(ACLAccessMap{
      {"b", company({{"r", rule("b.example", {80})}}, {{key, {"r"}}})},
      {"a", company({{"r", rule("a.example", {80})}}, {{key, {"r"}}})},
  });
  const std::shared_ptr<IUserACL> user = acl.getUserACL(key);
  EXPECT_TRUE(user->isAccessAllowed("a.example", 80));
  // Never a union of the two companies' rules.
  EXPECT_FALSE(user->isAccessAllowed("b.example", 80));
  EXPECT_EQ(acl.getUserCompany(key), "a");
  // Once per listing, the entry of "a" first.
  ASSERT_EQ(acl.getAllowedPublicKeys().size(), 2u);
  EXPECT_EQ(acl.getAccessMap().begin()->first, "a");
}

// Ordering is by byte value, so userKey(0) resolves to "B" and is listed twice ("B", then "a"),
// before userKey(1) from "b".
TEST(ACLModelTest, CompanyNamesSortByteByByte) {
  const ACL acl(ACLAccessMap{
      {"b", company({{"r", rule("b.example", {80})}}, {{userKey(1), {"r"}}})},
      {"B", company({{"r", rule("upper.example", {80})}}, {{userKey(0), {"r"}}})},
      {"a", company({{"r", rule("a.example", {80})}}, {{userKey(0), {"r"}}})},
  });
  // "B" (0x42) sorts before "a" (0x61).
  EXPECT_EQ(acl.getUserCompany(userKey(0)), "B");
  EXPECT_EQ(acl.getAllowedPublicKeys(), (PublicKeyList{userKey(0), userKey(0), userKey(1)}));
}

// The same key twice in one access list: the later entry's rules take over, yet both entries still
// count among the allowed keys.
TEST(ACLModelTest, LaterEntryForTheSameKeyReplacesTheEarlier) {
  const PublicKeyPtr key = userKey(0);
  const ACL acl(ACLAccessMap{
      {"acme", company({{"r1", rule("one.example", {80})}, {"r2", rule("two.example", {80})}},
                       {{key, {"r1"}}, {testing::sameKeyAgain(key), {"r2"}}})}});
  const std::shared_ptr<IUserACL> user = acl.getUserACL(key);
  EXPECT_FALSE(user->isAccessAllowed("one.example", 80));
  EXPECT_TRUE(user->isAccessAllowed("two.example", 80));
  EXPECT_EQ(acl.getAllowedPublicKeys().size(), 2u);
}

// Lookup goes by the key's encoding, not by the object: a separate object with the same encoding
// yields the very same UserACL pointer.
TEST(ACLModelTest, KeysWithTheSameEncodingFindTheSameUser) {
  const PublicKeyPtr key = userKey(0);
  const ACL acl(ACLAccessMap{{"acme", company({{"r", rule("a.example", {80})}}, {{key, {"r"}}})}});
  const PublicKeyPtr again = testing::sameKeyAgain(key);
  ASSERT_NE(again.get(), key.get());
  EXPECT_EQ(acl.getUserACL(again), acl.getUserACL(key));
}

// An unknown rule name is logged once and dropped, leaving "r1" as the only rule.
TEST(ACLModelTest, MissingRuleIsLoggedAndSkipped) {
  LogCapture log;
  const ACL acl(ACLAccessMap{
      {"acme", company({{"r1", rule("one.example", {80})}}, {{userKey(0), {"r1", "r9"}}})}});
  EXPECT_TRUE(log.loggedOnce(kError, "Cannot find the rule: r9"));
  const auto user = std::dynamic_pointer_cast<UserACL>(acl.getUserACL(userKey(0)));
  ASSERT_NE(user, nullptr);
  ASSERT_EQ(user->getRules().size(), 1u);
  EXPECT_EQ(user->getRules()[0]->getHost(), "one.example");
}

// There is one line per missing name. The key is still admitted, but it has no rules, so even the
// company's "*" rule, which it was not granted, does not apply.
TEST(ACLModelTest, UserWithOnlyMissingRulesIsAdmittedButReachesNothing) {
  LogCapture log;
  const ACL acl(
      ACLAccessMap{{"acme", company({{"r1", rule("*", {0})}}, {{userKey(0), {"nope", "nada"}}})}});
  EXPECT_EQ(log.take().size(), 2u);
  EXPECT_EQ(acl.getAllowedPublicKeys(), PublicKeyList{userKey(0)});
  const std::shared_ptr<IUserACL> user = acl.getUserACL(userKey(0));
  EXPECT_FALSE(user->isAccessAllowed("anything.example", 80));
  EXPECT_FALSE(user->isAccessAllowed("127.0.0.1", 0));
}

// A newline in the rule name is written as the four characters \x0a, so the entry stays on one log
// line.
TEST(ACLModelTest, RuleNameIsLoggedOnOneLine) {
  LogCapture log;
  const ACL acl(ACLAccessMap{
      {"acme", company({}, {{userKey(0), {"evil\n2026-01-01 ERROR [main] forged"}}})}});
  const auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text.find('\n'), std::string::npos) << lines[0].text;
  EXPECT_NE(lines[0].text.find("Cannot find the rule: evil\\x0a2026"), std::string::npos)
      << lines[0].text;
}

// Each constructor's IllegalArgumentException text. "both broken" shows that the rules map is
// checked before the access list.
TEST(ACLModelTest, ConstructorsRefuseBrokenParts) {
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string text;
  };
  const Case cases[] = {
      {"empty rule name",
       [] {
         company({{"", rule("a", {80})}}, {});
       },
       "invalid company rules map: rule name is empty or ACL rule is null"},
      {"null rule",
       [] {
         company({{"r", nullptr}}, {});
       },
       "invalid company rules map: rule name is empty or ACL rule is null"},
      {"null access entry",
       [] {
         CompanyACL({{"r", rule("a", {80})}}, AccessList{nullptr});
       },
       "rule cannot be null in access list"},
      // Rules are tested before the access list.
      {"both broken",
       [] {
         CompanyACL({{"", rule("a", {80})}}, AccessList{nullptr});
       },
       "invalid company rules map: rule name is empty or ACL rule is null"},
      {"empty company name",
       [] {
         ACL(ACLAccessMap{{"", company({}, {})}});
       },
       "invalid ACL access map: company name is empty or company ACL is null"},
      {"null company",
       [] {
         ACL(ACLAccessMap{{"acme", nullptr}});
       },
       "invalid ACL access map: company name is empty or company ACL is null"},
      {"null company with time stamp",
       [] {
         ACL(ACLAccessMap{{"acme", nullptr}}, quarn::base::TimeStamp::fromMilliseconds(1));
       },
       "invalid ACL access map: company name is empty or company ACL is null"},
      {"null key in entry", [] { ACLKeyRules(nullptr, {"r"}); },
       "public key cannot be null in ACL rule"},
      {"null rule in user ACL",
       [] {
         UserACL({rule("a", {80}), nullptr});
       },
       "rule cannot be null in user ACL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(illegalArgumentText(c.make), c.text);
  }
}

// Once a company exists, a null key raises in findUserACL and hasUserACL. CompanyACL::getUserACL
// uses separate texts for a null key and for an unknown key.
TEST(ACLModelTest, NullKeyLookupsRaise) {
  const ACL acl(ACLAccessMap{{"acme", company({}, {{userKey(0), {}}})}});
  const CompanyACL& acme = *acl.getAccessMap().at("acme");
  EXPECT_EQ(illegalArgumentText([&] { acl.findUserACL(nullptr); }),
            "public key cannot be null when checking if the user ACL is present in the company");
  EXPECT_EQ(illegalArgumentText([&] { acl.hasUserACL(nullptr); }),
            "public key cannot be null when checking if the user ACL is present in the company");
  EXPECT_EQ(illegalArgumentText([&] { acme.getUserACL(nullptr); }),
            "public key cannot be null when getting the user ACL");
  EXPECT_EQ(illegalArgumentText([&] { acme.getUserACL(userKey(1)); }),
            "user ACL for the specified user not found");
}

// The default TimeStamp() given explicitly is kept as a present stamp, not treated as absent.
TEST(ACLModelTest, TimeStampIsKeptAsGiven) {
  const auto stamp = quarn::base::TimeStamp::fromMilliseconds(1765694434123);
  EXPECT_FALSE(ACL(ACLAccessMap{}).getTimestamp().has_value());
  EXPECT_EQ(ACL(ACLAccessMap{}, stamp).getTimestamp(), stamp);
  EXPECT_EQ(ACL(ACLAccessMap{}, quarn::base::TimeStamp()).getTimestamp(), quarn::base::TimeStamp());
}

// The company keeps its rules and its names as given, including the duplicate "r2" and the unknown
// "r7"; only the derived user ACL drops "r7".
TEST(ACLModelTest, CompanyKeepsWhatItWasGiven) {
  const RuleMap rules{{"r1", rule("a.example", {80})}, {"r2", rule("b.example", {0})}};
  const std::shared_ptr<CompanyACL> acme =
      company(rules, {{userKey(0), {"r2", "r2", "r7"}}, {userKey(1), {}}});
  EXPECT_EQ(acme->getRules(), rules);
  ASSERT_EQ(acme->getAccessList().size(), 2u);
  EXPECT_EQ(acme->getAccessList()[0]->getPublicKey(), userKey(0));
  EXPECT_EQ(acme->getAccessList()[0]->getRuleNames(), (std::vector<std::string>{"r2", "r2", "r7"}));
  // A name given twice grants the rule twice.
  const auto user = std::dynamic_pointer_cast<UserACL>(acme->getUserACL(userKey(0)));
  EXPECT_EQ(user->getRules(), (AccessRuleList{rules.at("r2"), rules.at("r2")}));
}

// Keys are equal only when both their fingerprints and their keys match, and two nulls are equal.
// The hash uses only the fingerprint, so keys "a" and "b" share a bucket and equality tells them
// apart. A null key's fingerprint is empty.
TEST(UserKeyTest, EqualityNeedsEqualFingerprintsAndEqualKeys) {
  using testing::FingerprintKey;
  const auto a = std::make_shared<FingerprintKey>("key a", "same");
  const auto b = std::make_shared<FingerprintKey>("key b", "same");
  const auto a2 = std::make_shared<FingerprintKey>("key a", "same");
  const auto aOtherPrint = std::make_shared<FingerprintKey>("key a", "other");
  struct Case {
    std::string name;
    PublicKeyPtr first;
    PublicKeyPtr second;
    bool equal;
  };
  const Case cases[] = {
      {"both null", nullptr, nullptr, true},  {"null and set", nullptr, a, false},
      {"set and null", a, nullptr, false},    {"same encoding", a, a2, true},
      {"fingerprint collision", a, b, false}, {"different fingerprint", a, aOtherPrint, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UserKeyEqual()(UserKey(c.first), UserKey(c.second)), c.equal);
  }
  EXPECT_EQ(UserKey(nullptr).fingerprint, "");
  EXPECT_EQ(UserKeyHash()(UserKey(a)), UserKeyHash()(UserKey(b)));
}

// Two keys that share a fingerprint keep their own grants, and a third key with the same
// fingerprint is not found.
TEST(UserKeyTest, FingerprintCollisionDoesNotMixUpUsers) {
  using testing::FingerprintKey;
  const auto a = std::make_shared<FingerprintKey>("key a", "same");
  const auto b = std::make_shared<FingerprintKey>("key b", "same");
  const ACL acl(ACLAccessMap{
      {"acme", company({{"ra", rule("a.example", {80})}, {"rb", rule("b.example", {80})}},
                       {{a, {"ra"}}, {b, {"rb"}}})}});
  EXPECT_TRUE(acl.getUserACL(a)->isAccessAllowed("a.example", 80));
  EXPECT_FALSE(acl.getUserACL(a)->isAccessAllowed("b.example", 80));
  EXPECT_TRUE(acl.getUserACL(b)->isAccessAllowed("b.example", 80));
  EXPECT_FALSE(acl.hasUserACL(std::make_shared<FingerprintKey>("key c", "same")));
}

}  // namespace
}  // namespace zrb::acl
