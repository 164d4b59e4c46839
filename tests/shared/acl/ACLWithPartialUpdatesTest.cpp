// An ACL with partial updates: which updates survive, which one decides for a user, and the keys
// that it admits.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ACLTestSupport.h"
#include "quarn/logging/Logger.h"
#include "shared/acl/ACLWithPartialUpdates.h"
#include "shared/io/LogCapture.h"

namespace zrb::acl {
namespace {

using quarn::base::TimeStamp;
using testing::company;
using testing::illegalArgumentText;
using testing::rule;
using testing::userKey;
using zrb::testing::LogCapture;

// Time of the full ACL in most tests. Updates are placed around it by adding or subtracting
// milliseconds: kFull + 20 is 1'000'020 and kFull - 1 is 999'999.
const TimeStamp kFull = TimeStamp::fromMilliseconds(1'000'000);

TimeStamp at(std::int64_t milliseconds) { return TimeStamp::fromMilliseconds(milliseconds); }

// A company map with one company `name` that grants `key` the rule reaching `host`:80.
ACLAccessMap grantMap(const std::string& name, const PublicKeyPtr& key, const std::string& host) {
  // Each call builds a fresh company with one rule named "r" for host:80 and one grant of that
  // rule to `key`. Each map therefore lets the key reach exactly one host, so the host a key
  // reaches shows which map decided for it.
  return ACLAccessMap{{name, company({{"r", rule(host, {80})}}, {{key, {"r"}}})}};
}

// The company name defaults to "acme", the same name grantMap gets in most full maps. Updates are
// told apart by host unless a test passes its own name.
PartialACLUpdate update(const PublicKeyPtr& key, const std::string& host, TimeStamp when,
                        const std::string& name = "acme") {
  return PartialACLUpdate(grantMap(name, key, host), when);
}

// Where the user may go, as the single host of the deciding rule ("none" without a user ACL).
std::string reachedHost(const IACL& acl, const PublicKeyPtr& key) {
  // Tries the hosts in this fixed order and returns the first one allowed. Because every map here
  // allows a single host, that host names the deciding rule. A user ACL that allows none of these
  // hosts gives "nothing".
  for (const std::string host : {"full.example", "old.example", "new.example", "first.example",
                                 "second.example", "a.example", "b.example"}) {
    // The lookup is repeated for each host but gives the same result each time. On a miss the
    // function returns "none" during the first pass.
    const std::shared_ptr<IUserACL> user = acl.findUserACL(key);
    if (!user) return "none";
    if (user->isAccessAllowed(host, 80)) return host;
  }
  return "nothing";
}

// Inserts in list order. The equal-time test depends on this order, because there the update added
// last decides.
PartialACLUpdates updates(std::vector<PartialACLUpdate> list) {
  PartialACLUpdates set;
  for (PartialACLUpdate& u : list) set.insert(std::move(u));
  return set;
}

// A default ACL has a present timestamp equal to a default TimeStamp. A null key gives null here
// without raising, because there is no company to visit (see NullKeyRaisesOnceACompanyIsVisited).
TEST(ACLWithPartialUpdatesTest, DefaultIsEmptyAtTheDefaultTime) {
  const ACLWithPartialUpdates acl;
  EXPECT_TRUE(acl.getAccessMap().empty());
  EXPECT_TRUE(acl.getPartialUpdates().empty());
  EXPECT_TRUE(acl.getAllowedPublicKeys().empty());
  ASSERT_TRUE(acl.getTimestamp().has_value());
  EXPECT_EQ(*acl.getTimestamp(), TimeStamp());
  EXPECT_EQ(acl.findUserACL(nullptr), nullptr);
}

TEST(ACLWithPartialUpdatesTest, UpdateOfTheSameTimeCountsAsCurrent) {
  struct Case {
    std::string name;
    TimeStamp when;
    bool kept;
  };
  // Against kFull = 1'000'000: an update at 1'000'000 is kept, one at 999'999 is dropped, and one
  // at 1'000'001 is kept. Each case is checked through the constructor that takes an update set,
  // the carry-over constructor and applyPartialUpdate.
  const Case cases[] = {
      {"same time", kFull, true},
      {"one millisecond older", at(kFull.getRawValue() - 1), false},
      {"newer", at(kFull.getRawValue() + 1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PublicKeyPtr key = userKey(0);
    // Constructor with an update set.
    const ACLWithPartialUpdates built(grantMap("acme", key, "full.example"),
                                      updates({update(key, "new.example", c.when)}), kFull);
    EXPECT_EQ(built.getPartialUpdates().size(), c.kept ? 1u : 0u);
    EXPECT_EQ(reachedHost(built, key), c.kept ? "new.example" : "full.example");

    // Carried over to a new full ACL of the same time.
    const ACLWithPartialUpdates previous(ACLAccessMap{},
                                         updates({update(key, "new.example", c.when)}), at(0));
    ASSERT_EQ(previous.getPartialUpdates().size(), 1u);
    // Only the updates of `previous` that are not older than the new full time kFull are carried
    // over.
    const ACLWithPartialUpdates carried(grantMap("acme", key, "full.example"), kFull, previous);
    EXPECT_EQ(carried.getPartialUpdates().size(), c.kept ? 1u : 0u);
    EXPECT_EQ(reachedHost(carried, key), c.kept ? "new.example" : "full.example");

    // Applied to the full ACL.
    LogCapture log;
    const ACLWithPartialUpdates full(grantMap("acme", key, "full.example"), {}, kFull);
    const std::optional<ACLWithPartialUpdates> applied =
        full.applyPartialUpdate(update(key, "new.example", c.when));
    // An older update gives no new ACL and one warning line naming both times. A kept update logs
    // nothing.
    EXPECT_EQ(applied.has_value(), c.kept);
    if (applied) {
      EXPECT_EQ(reachedHost(*applied, key), "new.example");
      EXPECT_TRUE(log.take().empty());
    } else {
      EXPECT_TRUE(
          log.loggedOnce(quarn::logging::Logger::kWarning,
                         "Skipping ACL partial update because it is older than the full ACL (" +
                             c.when.toString() + " <= " + kFull.toString() + ")"));
    }
    // The object applied to never changes.
    EXPECT_TRUE(full.getPartialUpdates().empty());
    // applyPartialUpdate returns a new ACL, so `full` still has no updates and still decides from
    // its own map.
    EXPECT_EQ(reachedHost(full, key), "full.example");
  }
}

TEST(ACLWithPartialUpdatesTest, NewestListingDecides) {
  const PublicKeyPtr key = userKey(0);
  const PublicKeyPtr onlyFull = userKey(1);
  ACLAccessMap full = grantMap("acme", key, "full.example");
  full.merge(grantMap("zeta", onlyFull, "full.example"));
  // Two updates for the same key: the +20 one is inserted first and the +10 one second. The newer
  // one decides whatever the insertion order. The "zeta" company exists only in the full map.
  const ACLWithPartialUpdates acl(
      std::move(full),
      updates({update(key, "new.example", at(kFull.getRawValue() + 20)),
               update(key, "old.example", at(kFull.getRawValue() + 10))}),
      kFull);
  EXPECT_EQ(reachedHost(acl, key), "new.example");
  EXPECT_EQ(acl.getUserCompany(key), "acme");
  // A key that only the full map lists is still found there.
  EXPECT_EQ(reachedHost(acl, onlyFull), "full.example");
  EXPECT_EQ(acl.getUserCompany(onlyFull), "zeta");
  // A key listed nowhere has no user ACL. getUserCompany raises IllegalArgumentException for it
  // rather than returning an empty name.
  EXPECT_EQ(reachedHost(acl, userKey(2)), "none");
  EXPECT_EQ(illegalArgumentText([&] { acl.getUserCompany(userKey(2)); }),
            "company with the specified user not found");
}

// Two updates share the time kFull + 5 and differ in company name and host. The one added second
// decides, both in the constructor's set and through two applyPartialUpdate calls.
TEST(ACLWithPartialUpdatesTest, AmongEqualTimesTheLastAddedDecides) {
  const PublicKeyPtr key = userKey(0);
  const TimeStamp when = at(kFull.getRawValue() + 5);
  // In the set given to the constructor ...
  const ACLWithPartialUpdates built(grantMap("acme", key, "full.example"),
                                    updates({update(key, "first.example", when, "one"),
                                             update(key, "second.example", when, "two")}),
                                    kFull);
  EXPECT_EQ(reachedHost(built, key), "second.example");
  EXPECT_EQ(built.getUserCompany(key), "two");

  // ... and through applyPartialUpdate.
  const ACLWithPartialUpdates full(grantMap("acme", key, "full.example"), {}, kFull);
  const auto once = full.applyPartialUpdate(update(key, "first.example", when, "one"));
  ASSERT_TRUE(once.has_value());
  const auto twice = once->applyPartialUpdate(update(key, "second.example", when, "two"));
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(reachedHost(*twice, key), "second.example");
  EXPECT_EQ(twice->getUserCompany(key), "two");
  // Applying to `once` produced a separate ACL, so `once` still decides with its own single
  // update.
  EXPECT_EQ(reachedHost(*once, key), "first.example");
}

TEST(ACLWithPartialUpdatesTest, AdmitsTheKeysOfTheFullMapThenOfEachUpdate) {
  const ACLWithPartialUpdates acl(
      grantMap("acme", userKey(0), "full.example"),
      updates({update(userKey(2), "new.example", at(kFull.getRawValue() + 2)),
               update(userKey(1), "old.example", at(kFull.getRawValue() + 1)),
               update(userKey(3), "old.example", at(kFull.getRawValue() - 1))}),
      kFull);
  // The full map's key comes first, then the updates' keys in rising time: key 1 at +1, then key 2
  // at +2. Key 3's update at -1 was dropped at construction.
  EXPECT_EQ(acl.getAllowedPublicKeys(), (PublicKeyList{userKey(0), userKey(1), userKey(2)}));
  // This update has the time kFull. Equal times count as current, so it is applied.
  const auto applied = acl.applyPartialUpdate(update(userKey(4), "new.example", kFull));
  ASSERT_TRUE(applied.has_value());
  // The applied update's keys come last, whatever its time.
  EXPECT_EQ(applied->getAllowedPublicKeys(),
            (PublicKeyList{userKey(0), userKey(1), userKey(2), userKey(4)}));
  // The source ACL keeps its three keys after the apply.
  EXPECT_EQ(acl.getAllowedPublicKeys().size(), 3u);
  // Carried over: the full map's keys and those of the surviving updates.
  const ACLWithPartialUpdates next(grantMap("acme", userKey(5), "full.example"),
                                   at(kFull.getRawValue() + 2), *applied);
  // The new full time is kFull + 2. The update at +2 stays because an equal time counts as
  // current. The +1 update and key 4's update at kFull are older and dropped. Key 0 is replaced by
  // the new full map's key 5.
  EXPECT_EQ(next.getAllowedPublicKeys(), (PublicKeyList{userKey(5), userKey(2)}));
}

// Both constructors reject a full map that has an empty company name or a null company. Maps
// inside updates are not checked.
TEST(ACLWithPartialUpdatesTest, OnlyTheFullMapIsValidated) {
  EXPECT_EQ(illegalArgumentText([] {
              ACLWithPartialUpdates(ACLAccessMap{{"", company({}, {})}}, {}, kFull);
            }),
            "invalid ACL access map: company name is empty or company ACL is null");
  EXPECT_EQ(
      illegalArgumentText([] {
        // The carry-over constructor runs the same check, even when the previous ACL is a default
        // one.
        ACLWithPartialUpdates(ACLAccessMap{{"acme", nullptr}}, kFull, ACLWithPartialUpdates());
      }),
      "invalid ACL access map: company name is empty or company ACL is null");
  // An update's map is taken as it is; a null company in it is passed over.
  ACLAccessMap odd{{"", company({{"r", rule("a.example", {80})}}, {{userKey(0), {"r"}}})},
                   {"null", nullptr}};
  const ACLWithPartialUpdates acl(ACLAccessMap{},
                                  updates({PartialACLUpdate(std::move(odd), kFull)}), kFull);
  // The update's empty company name is returned as it is.
  EXPECT_EQ(acl.getUserCompany(userKey(0)), "");
  // The null company adds no keys and raises nothing.
  EXPECT_EQ(acl.getAllowedPublicKeys(), PublicKeyList{userKey(0)});
}

TEST(ACLWithPartialUpdatesTest, NullKeyRaisesOnceACompanyIsVisited) {
  // Both maps are empty, so no company sees the null key.
  EXPECT_EQ(ACLWithPartialUpdates().findUserACL(nullptr), nullptr);
  const ACLWithPartialUpdates acl(ACLAccessMap{}, updates({update(userKey(0), "a.example", kFull)}),
                                  kFull);
  // The full map is empty, so the error comes from the update's company when it checks the null
  // key.
  EXPECT_EQ(illegalArgumentText([&] { acl.findUserACL(nullptr); }),
            "public key cannot be null when checking if the user ACL is present in the company");
}

// A copy keeps the keys, the updates and the time. A move then keeps both the update decision (key
// 1) and the full-map decision (key 0).
TEST(ACLWithPartialUpdatesTest, CopiesAndMovesKeepEverything) {
  const ACLWithPartialUpdates acl(grantMap("acme", userKey(0), "full.example"),
                                  updates({update(userKey(1), "new.example", kFull)}), kFull);
  ACLWithPartialUpdates copy(acl);
  EXPECT_EQ(copy.getAllowedPublicKeys(), acl.getAllowedPublicKeys());
  EXPECT_EQ(copy.getPartialUpdates().size(), 1u);
  EXPECT_EQ(copy.getTimestamp(), acl.getTimestamp());
  const ACLWithPartialUpdates moved(std::move(copy));
  EXPECT_EQ(reachedHost(moved, userKey(1)), "new.example");
  EXPECT_EQ(reachedHost(moved, userKey(0)), "full.example");
}

// The comparison uses the time only, and takes either an update or a bare TimeStamp on each side.
// Equal times are not less in either direction.
TEST(PartialACLUpdateLessTest, ComparesUpdatesAndTimeStampsEitherWay) {
  const PartialACLUpdateLess less;
  const PartialACLUpdate early(ACLAccessMap{}, at(1));
  const PartialACLUpdate late(ACLAccessMap{}, at(2));
  EXPECT_TRUE(less(early, late));
  EXPECT_FALSE(less(late, early));
  EXPECT_FALSE(less(early, PartialACLUpdate(ACLAccessMap{}, at(1))));
  EXPECT_TRUE(less(early, at(2)));
  EXPECT_FALSE(less(early, at(1)));
  EXPECT_TRUE(less(at(1), late));
  EXPECT_FALSE(less(at(2), late));
}

}  // namespace
}  // namespace zrb::acl
