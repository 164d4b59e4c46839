// Host name lookups under abuse: a name that the user's rules refuse is never looked up, one
// user's pending lookups never hold back another's, a lookup beyond the caps fails like a
// connect, a lookup that gets no answer fails at its deadline, a lookup whose extension goes
// leaves the queue at once, and one whose extension has closed by its turn is dropped unrun.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "GatewayTestSupport.h"
#include "gateway/extension/FairLookupQueue.h"
#include "quarn/io/net/HostResolver.h"
#include "quarn/io/net/IOContextFactory.h"
#include "shared/io/QuarnUtil.h"
#include "support/SilentDnsServer.h"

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

// An extension that goes (reset by its client, or with its whole session) takes its lookup out
// of the queue at once, waiting or in flight, without any answer coming: the user's places are
// free again.
TEST_F(NameLookupTest, AnExtensionThatGoesWithdrawsItsLookupAtOnce) {
  gateway_.resolver().hang("slow.test");
  gateway_.resolver().set("slow.test", {kTargetAddress});
  struct Case {
    const char* how;
    bool wholeSession;
  };
  for (const Case c : {Case{"each extension reset", false}, Case{"the session ended", true}}) {
    SCOPED_TRACE(c.how);
    auto client = gateway_.connect(0);
    ASSERT_TRUE(client->isConnected()) << client->getError().message();
    std::vector<std::shared_ptr<quarn::io::IMultiplexExtension>> extensions;
    for (std::size_t i = 0; i < FairLookupQueue::kDefaultMaximumPerUser; ++i) {
      extensions.push_back(client->openExtension(slowTarget()));
    }
    ASSERT_TRUE(eventually([&] {
      return gateway_.prohibited().pendingLookups() == FairLookupQueue::kDefaultMaximumPerUser &&
             gateway_.resolver().waiting() == FairLookupQueue::kDefaultRunningPerUser;
    }));
    if (c.wholeSession) {
      client->close();
    } else {
      for (auto& extension : extensions) extension->reset();
    }
    // The lookups in flight are cancelled, the waiting ones gone, none answered.
    EXPECT_TRUE(eventually([&] {
      return gateway_.prohibited().pendingLookups() == 0 && gateway_.resolver().waiting() == 0;
    }));
  }
  // The user's places are its own again.
  LogCapture log;
  std::vector<std::shared_ptr<quarn::io::IMultiplexExtension>> again;
  for (std::size_t i = 0; i < FairLookupQueue::kDefaultMaximumPerUser; ++i) {
    again.push_back(client_->openExtension(slowTarget()));
  }
  ASSERT_TRUE(eventually([&] {
    return gateway_.prohibited().pendingLookups() == FairLookupQueue::kDefaultMaximumPerUser;
  }));
  gateway_.resolver().release();
  for (auto& extension : again) expectEcho(*client_, *extension, 100, 2);
  EXPECT_EQ(log.count(ProhibitedAddressManager::kTooManyLookups), 0u);
}

// The gateway with the platform's resolver asking a DNS server that never answers: user 0's
// lookups wait at it, user 1's name comes from the hosts file meanwhile, and user 0's fail at
// their deadline as a failed connect does, giving their places back.
TEST(SilentNameServerTest, ALookupPastItsDeadlineFailsLikeAConnectAndFreesItsPlace) {
  zrb::testing::SilentDnsServer silent;
  Gateway gateway(nullptr, {}, {silent.server()});
  const std::uint16_t port = gateway.echoPort(0);
  gateway.handler().setACL(makeACL({
      {&gateway.user(0), {{"any", {"*", {0}}}}},
      {&gateway.user(1), {{"local", {"localhost", {port}}}}},
  }));
  auto client = gateway.connect(0);
  ASSERT_TRUE(client->isConnected()) << client->getError().message();
  auto other = gateway.connect(1);
  ASSERT_TRUE(other->isConnected()) << other->getError().message();
  const std::string user0 = io::QuarnUtil::shortKeyId(gateway.user(0).certificate->getPublicKey());
  const std::string user1 = io::QuarnUtil::shortKeyId(gateway.user(1).certificate->getPublicKey());
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> names = {"a.silent.test", "b.silent.test", "c.silent.test"};
  std::vector<std::shared_ptr<quarn::io::IMultiplexExtension>> waiting;
  for (const std::string& name : names) waiting.push_back(client->openExtension(target(name, port)));
  ASSERT_TRUE(
      eventually([&] { return gateway.prohibited().pendingLookups() == names.size(); }));
  ASSERT_TRUE(silent.waitForQueries(1));
  auto local = other->openExtension(target("localhost", port));
  EXPECT_TRUE(endsWithoutData(*other, *local));
  ASSERT_TRUE(log.waitFor("User [" + user1 + "] requested 'localhost:" + std::to_string(port) +
                          "': access denied (prohibited statically)"));
  // Answered while the silent server still holds every lookup of user 0.
  EXPECT_EQ(log.count("Error looking up host"), 0u);
  EXPECT_EQ(gateway.prohibited().pendingLookups(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string failure = "Cannot resolve host '" + names[i] + "': no answer within " +
                                std::to_string(ProhibitedAddressManager::kLookupDeadline.count()) +
                                " ms";
    EXPECT_TRUE(endsWithoutData(*client, *waiting[i]));
    EXPECT_TRUE(log.waitFor("Error looking up host " + names[i] +
                            " in prohibited address check: " + failure));
    EXPECT_TRUE(log.waitFor("Connection to target '" + target(names[i], port) + "' for user [" +
                            user0 + "] failed: " + failure));
  }
  // The third waited for a place behind the first two: all ended at the deadline at the least.
  EXPECT_GE(std::chrono::steady_clock::now() - start, ProhibitedAddressManager::kLookupDeadline);
  EXPECT_TRUE(eventually([&] { return gateway.prohibited().pendingLookups() == 0; }));
}

// The manager alone, with one running lookup per user.
class LookupOwnerTest : public ::testing::Test {
 protected:
  LookupOwnerTest() {
    ProhibitedAddressManager::Options options;
    options.resolver = resolver_;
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
  std::shared_ptr<FakeResolver> resolver_ = std::make_shared<FakeResolver>(context_);
  std::shared_ptr<ProhibitedAddressManager> manager_;
};

TEST_F(LookupOwnerTest, ALookupNoLongerWantedWhenItsTurnComesIsDroppedUnrun) {
  std::promise<TargetScreening> slow;
  manager_->screenAsync("slow.test", {"u", {}, {}},
                        [&](TargetScreening screening) { slow.set_value(std::move(screening)); });
  ASSERT_TRUE(eventually([&] { return resolver_->waiting() == 1; }));
  std::atomic<bool> open{true};
  std::promise<TargetScreening> later;
  manager_->screenAsync("later.test", {"u", [&] { return open.load(); }, {}},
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
    manager_->screenAsync("slow.test", {"u", {}, {}}, [&answer](TargetScreening screening) {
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
  manager_->screenAsync("later.test", {"v", {}, {}},
                        [&](TargetScreening result) { other.set_value(std::move(result)); });
  auto answer = other.get_future();
  ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(answer.get().addresses, std::vector<std::string>{"192.0.2.2"});
  resolver_->release();
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(answers[i].get_future().wait_for(kWait), std::future_status::ready);
  }
}

// Many users whose names get no answer (four of them took every lookup worker of an earlier
// build) hold back no other user's lookup.
TEST(LookupFairnessTest, ManyUsersUnansweredLookupsHoldBackNoOtherUsersLookup) {
  auto context = quarn::io::IOContextFactory::createIOContext(1, 0);
  auto resolver = std::make_shared<FakeResolver>(context);
  ProhibitedAddressManager::Options options;
  options.resolver = resolver;
  ProhibitedAddressManager manager(context, {}, options);
  resolver->hang("slow.test");
  resolver->set("slow.test", {"192.0.2.1"});
  resolver->set("later.test", {"192.0.2.2"});
  constexpr int kUsers = 16;
  std::atomic<std::size_t> answered{0};
  for (int user = 0; user < kUsers; ++user) {
    for (std::size_t i = 0; i < FairLookupQueue::kDefaultMaximumPerUser; ++i) {
      manager.screenAsync("slow.test", {"u" + std::to_string(user), {}, {}},
                          [&](TargetScreening) { ++answered; });
    }
  }
  ASSERT_TRUE(eventually([&] {
    return resolver->waiting() == kUsers * FairLookupQueue::kDefaultRunningPerUser;
  }));
  std::promise<TargetScreening> other;
  manager.screenAsync("later.test", {"other", {}, {}},
                      [&](TargetScreening screening) { other.set_value(std::move(screening)); });
  auto answer = other.get_future();
  ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
  const TargetScreening screening = answer.get();
  EXPECT_EQ(screening.lookupError, "");
  EXPECT_EQ(screening.addresses, std::vector<std::string>{"192.0.2.2"});
  EXPECT_EQ(answered.load(), 0u);
  resolver->release();
  EXPECT_TRUE(eventually([&] { return answered == kUsers * FairLookupQueue::kDefaultMaximumPerUser; }));
  EXPECT_EQ(manager.pendingLookups(), 0u);
}

// The same with the platform's resolver and a DNS server that never answers: every user's
// lookups that reach it end at the deadline with the lookup failure, while a hosts-file name is
// answered at once.
TEST(LookupFairnessTest, LookupsASilentServerHoldsEndAtTheirDeadline) {
  zrb::testing::SilentDnsServer silent;
  auto context = quarn::io::IOContextFactory::createIOContext(1, 0);
  ProhibitedAddressManager::Options options;
  options.resolver = std::make_shared<quarn::io::HostResolver>(
      context, std::vector<std::string>{silent.server()});
  ProhibitedAddressManager manager(context, {"127.0.0.1", "::1"}, options);
  LogCapture log;
  struct Answer {
    std::string name;
    TargetScreening screening;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex mutex;
  std::vector<Answer> answers;
  const auto start = std::chrono::steady_clock::now();
  constexpr int kUsers = 4;
  for (int user = 0; user < kUsers; ++user) {
    for (std::size_t i = 0; i < FairLookupQueue::kDefaultRunningPerUser; ++i) {
      const std::string name = "n" + std::to_string(i) + ".u" + std::to_string(user) + ".test";
      manager.screenAsync(name, {"u" + std::to_string(user), {}, {}},
                          [&, name](TargetScreening screening) {
                            std::lock_guard lock(mutex);
                            answers.push_back(
                                {name, std::move(screening), std::chrono::steady_clock::now()});
                          });
    }
  }
  constexpr std::size_t kSilent = kUsers * FairLookupQueue::kDefaultRunningPerUser;
  ASSERT_TRUE(silent.waitForQueries(kSilent));
  std::promise<TargetScreening> local;
  manager.screenAsync("localhost", {"other", {}, {}},
                      [&](TargetScreening screening) { local.set_value(std::move(screening)); });
  auto localAnswer = local.get_future();
  ASSERT_EQ(localAnswer.wait_for(kWait), std::future_status::ready);
  {
    const TargetScreening screening = localAnswer.get();
    EXPECT_TRUE(screening.prohibited);
    EXPECT_EQ(screening.lookupError, "");
    std::lock_guard lock(mutex);
    EXPECT_TRUE(answers.empty());
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return answers.size() == kSilent;
  }));
  EXPECT_EQ(manager.pendingLookups(), 0u);
  for (const Answer& answer : answers) {
    SCOPED_TRACE(answer.name);
    const std::string failure = "Cannot resolve host '" + answer.name + "': no answer within " +
                                std::to_string(ProhibitedAddressManager::kLookupDeadline.count()) +
                                " ms";
    EXPECT_EQ(answer.screening.lookupError, failure);
    EXPECT_FALSE(answer.screening.prohibited);
    EXPECT_TRUE(answer.screening.addresses.empty());
    EXPECT_GE(answer.at - start, ProhibitedAddressManager::kLookupDeadline);
    EXPECT_EQ(log.count("Error looking up host " + answer.name +
                        " in prohibited address check: " + failure),
              1u);
  }
}

}  // namespace
}  // namespace zrb::core::testing
