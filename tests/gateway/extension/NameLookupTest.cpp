// Host name lookups under abuse: a name that the user's rules refuse is never looked up, one
// user's pending lookups never hold back another's, a lookup beyond the caps fails like a
// connect, and a lookup whose extension has closed is dropped unrun.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "GatewayTestSupport.h"
#include "gateway/extension/FairLookupQueue.h"
#include "quarn/io/net/IOContextFactory.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::core::testing {
namespace {

// Polls `done` until it holds or the guard deadline passes.
template <typename Condition>
bool eventually(Condition done) {
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class NameLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // User 0 may reach any host; user 1 the first echo target by address and names under
    // fast.test.
    gateway_.handler().setACL(makeACL({
        {&gateway_.user(0), {{"any", {"*", {0}}}}},
        {&gateway_.user(1),
         {{"echo0", {kTargetAddress, {gateway_.echoPort(0)}}},
          {"fast", {"*.fast.test", {gateway_.echoPort(0)}}}}},
    }));
    client_ = gateway_.connect(0);
    ASSERT_TRUE(client_->isConnected()) << client_->getError().message();
    other_ = gateway_.connect(1);
    ASSERT_TRUE(other_->isConnected()) << other_->getError().message();
  }

  std::string user(std::size_t n) const {
    return io::QuarnUtil::shortKeyId(gateway_.user(n).certificate->getPublicKey());
  }
  std::string slowTarget() const { return target("slow.test", gateway_.echoPort(0)); }

  Gateway gateway_;
  std::unique_ptr<testclient::TestClient> client_;
  std::unique_ptr<testclient::TestClient> other_;
};

TEST_F(NameLookupTest, ANameTheUsersRulesRefuseIsDeniedWithoutALookup) {
  gateway_.resolver().set("intranet.test", {"192.0.2.7"});
  gateway_.resolver().set("loop.fast.test", {"127.0.0.1"});
  const std::string port = std::to_string(gateway_.echoPort(0));
  struct Case {
    std::string host;
    std::string port;
    const char* reason;
    bool lookedUp;
  };
  const Case cases[] = {
      {"intranet.test", port, "ACL", false},
      {"nowhere.invalid", port, "ACL", false},
      {"exfiltrated-data.fast.test", "80", "ACL", false},  // the rule's name, another port
      // A name the rules allow is looked up, and its addresses checked.
      {"loop.fast.test", port, "prohibited statically", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + ":" + c.port);
    LogCapture log;
    auto extension = other_->openExtension(c.host + ":" + c.port);
    EXPECT_TRUE(endsWithoutData(*other_, *extension));
    const std::string access = "[access-logging] User [" + user(1) + "] requested '" + c.host +
                               ":" + c.port + "': access denied (" + c.reason + ")";
    ASSERT_TRUE(log.waitFor(access));
    EXPECT_EQ(gateway_.resolver().calls(c.host), c.lookedUp ? 1u : 0u);
    EXPECT_EQ(log.count("Error looking up host"), 0u);
    const auto lines = log.lines();
    const auto at = [&](const std::string& text) {
      return std::find_if(
                 lines.begin(), lines.end(),
                 [&](const std::string& line) { return line.find(text) != std::string::npos; }) -
             lines.begin();
    };
    const auto statically = at("Access to " + c.host + " is prohibited statically.");
    if (c.lookedUp) {
      // The static line first, then the access line, as for an address.
      EXPECT_LT(statically, at(access)) << ::testing::PrintToString(lines);
    } else {
      EXPECT_EQ(statically, static_cast<std::ptrdiff_t>(lines.size()));
    }
  }
}

TEST_F(NameLookupTest, OneUsersPendingLookupsDoNotHoldBackAnothersLookup) {
  gateway_.resolver().hang("slow.test");
  gateway_.resolver().set("slow.test", {kTargetAddress});
  gateway_.resolver().set("echo.fast.test", {kTargetAddress});
  std::vector<std::shared_ptr<quarn::io::IMultiplexExtension>> slow;
  for (int i = 0; i < 12; ++i) slow.push_back(client_->openExtension(slowTarget()));
  ASSERT_TRUE(eventually(
      [&] { return gateway_.resolver().waiting() == FairLookupQueue::kDefaultRunningPerUser; }));
  auto fast = other_->openExtension(target("echo.fast.test", gateway_.echoPort(0)));
  expectEcho(*other_, *fast, 1000, 3);
  // Served while user 0's lookups still hang.
  EXPECT_EQ(gateway_.resolver().waiting(), FairLookupQueue::kDefaultRunningPerUser);
  gateway_.resolver().release();
  for (auto& extension : slow) expectEcho(*client_, *extension, 100, 4);
}

TEST_F(NameLookupTest, ALookupBeyondTheUsersCapFailsLikeAConnect) {
  gateway_.resolver().hang("slow.test");
  gateway_.resolver().set("slow.test", {kTargetAddress});
  LogCapture log;
  std::vector<std::shared_ptr<quarn::io::IMultiplexExtension>> extensions;
  for (std::size_t i = 0; i <= FairLookupQueue::kDefaultMaximumPerUser; ++i) {
    extensions.push_back(client_->openExtension(slowTarget()));
  }
  const std::string failed = "Connection to target '" + slowTarget() + "' for user [" + user(0) +
                             "] failed: " + ProhibitedAddressManager::kTooManyLookups;
  ASSERT_TRUE(log.waitFor(failed));
  // Granted by the ACL, then failed, as a connect that fails.
  EXPECT_EQ(log.count("access granted"), 1u);
  gateway_.resolver().release();
  EXPECT_TRUE(log.waitFor("access granted", FairLookupQueue::kDefaultMaximumPerUser + 1));
  EXPECT_EQ(log.count(failed), 1u);
  EXPECT_EQ(gateway_.resolver().calls("slow.test"), FairLookupQueue::kDefaultMaximumPerUser);
}

// The manager alone, with one running lookup per user.
class LookupOwnerTest : public ::testing::Test {
 protected:
  LookupOwnerTest() {
    ProhibitedAddressManager::Options options;
    options.resolver = [resolver = resolver_](const std::string& host) {
      return resolver->resolve(host);
    };
    options.lookupLimits.runningPerUser = 1;
    options.lookupLimits.maximumPerUser = 2;
    manager_ =
        std::make_shared<ProhibitedAddressManager>(context_, std::vector<std::string>{}, options);
    resolver_->hang("slow.test");
    resolver_->set("slow.test", {"192.0.2.1"});
    resolver_->set("later.test", {"192.0.2.2"});
  }
  ~LookupOwnerTest() override { resolver_->release(); }

  std::shared_ptr<quarn::io::IIOContext> context_ =
      quarn::io::IOContextFactory::createIOContext(1, 0);
  std::shared_ptr<FakeResolver> resolver_ = std::make_shared<FakeResolver>();
  std::shared_ptr<ProhibitedAddressManager> manager_;
};

TEST_F(LookupOwnerTest, ALookupNoLongerWantedWhenItsTurnComesIsDroppedUnrun) {
  std::promise<TargetScreening> slow;
  manager_->screenAsync("slow.test", {"u", {}},
                        [&](TargetScreening screening) { slow.set_value(std::move(screening)); });
  ASSERT_TRUE(eventually([&] { return resolver_->waiting() == 1; }));
  std::atomic<bool> open{true};
  std::promise<TargetScreening> later;
  manager_->screenAsync("later.test", {"u", [&] { return open.load(); }},
                        [&](TargetScreening screening) { later.set_value(std::move(screening)); });
  open = false;
  resolver_->release();
  auto dropped = later.get_future();
  ASSERT_EQ(dropped.wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(dropped.get().dropped);
  EXPECT_EQ(resolver_->calls("later.test"), 0u);
  auto resolved = slow.get_future();
  ASSERT_EQ(resolved.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(resolved.get().addresses, std::vector<std::string>{"192.0.2.1"});
}

TEST_F(LookupOwnerTest, ALookupBeyondTheCapIsRefusedAtOnce) {
  std::vector<std::promise<TargetScreening>> answers(3);
  for (auto& answer : answers) {
    manager_->screenAsync("slow.test", {"u", {}}, [&answer](TargetScreening screening) {
      answer.set_value(std::move(screening));
    });
  }
  // The third was answered on this thread, before the call returned.
  auto refused = answers[2].get_future();
  ASSERT_EQ(refused.wait_for(0s), std::future_status::ready);
  const TargetScreening screening = refused.get();
  EXPECT_EQ(screening.lookupError, ProhibitedAddressManager::kTooManyLookups);
  EXPECT_TRUE(screening.addresses.empty());
  EXPECT_FALSE(screening.prohibited);
  // Another user's lookup is taken meanwhile.
  std::promise<TargetScreening> other;
  manager_->screenAsync("later.test", {"v", {}},
                        [&](TargetScreening result) { other.set_value(std::move(result)); });
  auto answer = other.get_future();
  ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(answer.get().addresses, std::vector<std::string>{"192.0.2.2"});
  resolver_->release();
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(answers[i].get_future().wait_for(kWait), std::future_status::ready);
  }
}

}  // namespace
}  // namespace zrb::core::testing
