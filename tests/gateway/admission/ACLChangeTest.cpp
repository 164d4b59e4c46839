// A new ACL on live connections: it closes exactly the extensions of a withdrawn rule (their
// target sockets too, at once, even when the target does not read) and the whole exchange of a
// removed user, decides later first messages, reaches an exchange that was being started while
// it was applied, without either waiting for the other, and reaches every exchange at once (a
// connection whose strand is busy holds up no other) and even when applying it to one of them
// fails; of two ACLs in a row, the newer one holds everywhere.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "GatewayTestSupport.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::core::testing {
namespace {

class ACLChangeTest : public ::testing::Test {
 protected:
  void SetUp() override { gateway_.handler().setACL(bothRules()); }

  // User 0: rules "r0" and "r1" (the two echo targets); user 1: "r0".
  std::shared_ptr<acl::IACL> bothRules() const {
    return makeACL({
        {&gateway_.user(0), {{"r0", echo(0)}, {"r1", echo(1)}}},
        {&gateway_.user(1), {{"r0", echo(0)}}},
    });
  }
  // Rule "r1" withdrawn from user 0; user 1 removed.
  std::shared_ptr<acl::IACL> withdrawn() const {
    return makeACL({{&gateway_.user(0), {{"r0", echo(0)}}}});
  }
  std::pair<std::string, std::vector<std::uint16_t>> echo(std::size_t n) const {
    return {kTargetAddress, {gateway_.echoPort(n)}};
  }
  std::string user(std::size_t n) const {
    return io::QuarnUtil::shortKeyId(gateway_.user(n).certificate->getPublicKey());
  }

  Gateway gateway_;
};

TEST_F(ACLChangeTest, ClosesTheWithdrawnRulesExtensionsAndTheRemovedUsersExchangeOnly) {
  auto alice = gateway_.connect(0);
  auto bob = gateway_.connect(1);
  ASSERT_TRUE(alice->isConnected());
  ASSERT_TRUE(bob->isConnected());
  const std::string echo0 = target(kTargetAddress, gateway_.echoPort(0));
  const std::string echo1 = target(kTargetAddress, gateway_.echoPort(1));
  auto kept = alice->openExtension(echo0);
  std::vector<std::shared_ptr<quarn::io::IMultiplexExtension>> withdrawn;
  for (int i = 0; i < 3; ++i) withdrawn.push_back(alice->openExtension(echo1));
  auto bobs = bob->openExtension(echo0);
  // Opened before the change, its first message sent after it.
  auto unsent = alice->exchange()->openExtension();
  expectEcho(*alice, *kept, 50000, 1);
  for (auto& extension : withdrawn) expectEcho(*alice, *extension, 50000, 2);
  expectEcho(*bob, *bobs, 50000, 3);

  LogCapture log;
  gateway_.handler().setACL(this->withdrawn());
  for (auto& extension : withdrawn) EXPECT_TRUE(endsWithoutData(*alice, *extension));
  EXPECT_EQ(3u, log.count("[access-logging] Closed connection to the target: '" + echo1 +
                          "' for user [" + user(0) + "] due to ACL access rules change"));
  EXPECT_EQ(1u, log.count("ACL for the user is not found, closing multiplex for user [" +
                          user(1) + "]"));
  EXPECT_TRUE(endsWithoutData(*bob, *bobs));
  // The rest keeps flowing.
  expectEcho(*alice, *kept, 300000, 4);
  EXPECT_TRUE(alice->exchange()->isAlive());

  // A first message after the change is decided by the new entry.
  ASSERT_FALSE(alice->writeAll(*unsent->getStream(), testclient::firstMessageBytes(echo1)));
  EXPECT_TRUE(endsWithoutData(*alice, *unsent));
  EXPECT_TRUE(log.waitFor("User [" + user(0) + "] requested '" + echo1 + "': access denied (ACL)"));
  auto fresh = alice->openExtension(echo0);
  expectEcho(*alice, *fresh, 1000, 5);

  // The removed user's exchange is purged as expired, and the user cannot come back.
  EXPECT_EQ(1u, gateway_.handler().getConnectionCount());
  EXPECT_EQ(1u, log.count("Multiplex for user [" + user(1) + "] expired"));
  auto again = gateway_.connect(1);
  EXPECT_TRUE(log.waitFor("Error in handshake: "));
}

// A user removed while connected twice (two devices, say): both of its exchanges close, with
// what they carry, and nobody else's.
TEST_F(ACLChangeTest, ARemovedUsersTwoLiveSessionsBothClose) {
  auto alice = gateway_.connect(0);
  auto bobHere = gateway_.connect(1);
  auto bobThere = gateway_.connect(1);
  ASSERT_TRUE(alice->isConnected());
  ASSERT_TRUE(bobHere->isConnected());
  ASSERT_TRUE(bobThere->isConnected());
  const std::string echo0 = target(kTargetAddress, gateway_.echoPort(0));
  auto kept = alice->openExtension(echo0);
  auto here = bobHere->openExtension(echo0);
  auto there = bobThere->openExtension(echo0);
  expectEcho(*alice, *kept, 50000, 1);
  expectEcho(*bobHere, *here, 50000, 2);
  expectEcho(*bobThere, *there, 50000, 3);
  EXPECT_EQ(3u, gateway_.handler().getConnectionCount());

  LogCapture log;
  gateway_.handler().setACL(withdrawn());
  EXPECT_TRUE(endsWithoutData(*bobHere, *here));
  EXPECT_TRUE(endsWithoutData(*bobThere, *there));
  EXPECT_TRUE(bobHere->waitForEnd());
  EXPECT_TRUE(bobThere->waitForEnd());
  EXPECT_EQ(2u, log.count("ACL for the user is not found, closing multiplex for user [" +
                          user(1) + "]"));
  EXPECT_TRUE(gateway_.waitForEndedExchanges(2));
  expectEcho(*alice, *kept, 300000, 4);
  EXPECT_TRUE(alice->exchange()->isAlive());
}

TEST_F(ACLChangeTest, AnEqualACLClosesNothingAndAnEmptyOneIsRefused) {
  auto alice = gateway_.connect(0);
  auto extension = alice->openExtension(target(kTargetAddress, gateway_.echoPort(1)));
  expectEcho(*alice, *extension, 1000, 1);
  LogCapture log;
  gateway_.handler().setACL(bothRules());
  try {
    gateway_.handler().setACL(nullptr);
    ADD_FAILURE() << "an empty ACL was taken";
  } catch (const exception::IllegalArgumentException& e) {
    EXPECT_STREQ("New ACL cannot be null", e.what());
  }
  expectEcho(*alice, *extension, 1000, 2);
  EXPECT_EQ(0u, log.count("Closed connection"));
  EXPECT_NE(nullptr, gateway_.handler().getACL());
}

// An ACL whose user look-up waits until the test lets it go, to hold an admission between
// reading the ACL and registering its exchange.
class HeldACL final : public acl::IACL {
 public:
  explicit HeldACL(std::shared_ptr<acl::IACL> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<acl::IUserACL> findUserACL(const acl::PublicKeyPtr& key) const override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    return inner_->findUserACL(key);
  }
  const acl::PublicKeyList& getAllowedPublicKeys() const override {
    return inner_->getAllowedPublicKeys();
  }
  std::optional<quarn::base::TimeStamp> getTimestamp() const override {
    return inner_->getTimestamp();
  }
  bool waitEntered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  const std::shared_ptr<acl::IACL> inner_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool entered_ = false;
  bool released_ = false;
};

TEST_F(ACLChangeTest, AnExchangeStartedWhileANewACLIsAppliedDoesNotKeepTheOldEntry) {
  auto held = std::make_shared<HeldACL>(bothRules());
  gateway_.handler().setACL(held);
  LogCapture log;
  // User 1 is admitted under the held ACL; its exchange waits between reading its entry and
  // being registered ...
  auto connecting = std::async(std::launch::async, [&] { return gateway_.connect(1); });
  ASSERT_TRUE(held->waitEntered());
  // ... while an ACL without the user is applied to the (still empty) registry.
  gateway_.handler().setACL(withdrawn());
  held->release();
  auto bob = connecting.get();
  ASSERT_TRUE(log.waitFor("ACL for the user is not found, closing multiplex for user [" +
                          user(1) + "]"));
  if (bob->isConnected()) {
    EXPECT_TRUE(bob->waitForEnd());
  }
  EXPECT_EQ(0u, gateway_.handler().getConnectionCount());
}

TEST_F(ACLChangeTest, AnExchangeStartedWhileANewACLIsAppliedTakesTheNewEntry) {
  auto held = std::make_shared<HeldACL>(bothRules());
  gateway_.handler().setACL(held);
  auto connecting = std::async(std::launch::async, [&] { return gateway_.connect(0); });
  ASSERT_TRUE(held->waitEntered());
  gateway_.handler().setACL(withdrawn());
  held->release();
  auto alice = connecting.get();
  ASSERT_TRUE(alice->isConnected());
  LogCapture log;
  auto extension = alice->openExtension(target(kTargetAddress, gateway_.echoPort(1)));
  EXPECT_TRUE(endsWithoutData(*alice, *extension));
  EXPECT_TRUE(log.waitFor("access denied (ACL)"));
}

// ACLs applied back to back while clients are admitted: now and then an ACL lands between an
// admission's registering its exchange and its check for a newer ACL. The admission then applies
// that ACL on its connection's strand while setACL, holding the order of applications, waits for
// the same strand to close the extensions of that exchange: neither may wait for the other.
TEST_F(ACLChangeTest, ACLsAppliedWhileClientsAreAdmittedStallNeitherTheUpdateNorTheAdmission) {
  std::atomic<bool> admitting{true};
  std::promise<std::size_t> applied;
  auto appliedCount = applied.get_future();
  std::thread applying([&] {
    std::size_t count = 0;
    while (admitting.load()) {
      gateway_.handler().setACL(count % 2 == 0 ? bothRules() : withdrawn());
      ++count;
    }
    gateway_.handler().setACL(bothRules());
    applied.set_value(count);
  });
  std::unique_ptr<testclient::TestClient> last;
  for (int i = 0; i < 30; ++i) last = gateway_.connect(0);
  admitting = false;
  if (appliedCount.wait_for(kWait) != std::future_status::ready) {
    ADD_FAILURE() << "setACL never returned: it waits for an admission that waits for it";
    std::fflush(stdout);
    std::_Exit(EXIT_FAILURE);
  }
  applying.join();
  EXPECT_GT(appliedCount.get(), 0u);
  // The last admission's exchange serves under the final ACL.
  ASSERT_TRUE(last->isConnected());
  auto extension = last->openExtension(target(kTargetAddress, gateway_.echoPort(1)));
  expectEcho(*last, *extension, 1000, 5);
}

TEST_F(ACLChangeTest, AWithdrawnExtensionsTargetIsClosedEvenWhenItDoesNotRead) {
  StalledTarget stalled;
  const std::string stuck = target(kTargetAddress, stalled.port());
  const auto withStalled = makeACL(
      {{&gateway_.user(0), {{"r0", echo(0)}, {"stalled", {kTargetAddress, {stalled.port()}}}}}});
  gateway_.handler().setACL(withStalled);
  auto alice = gateway_.connect(0);
  ASSERT_TRUE(alice->isConnected());
  auto extension = alice->openExtension(stuck);
  // More than the target will ever take: the relay's write toward it stays pending.
  alice->send(*extension->getStream(), testclient::patternBytes(4 << 20, 1));
  ASSERT_TRUE(waitUntil([&] { return stalled.unreadBytes() > 0; }));
  const auto& limit = gateway_.handler().getTargetConnectionLimit();
  EXPECT_EQ(1u, limit.openFor(user(0)));

  LogCapture log;
  gateway_.handler().setACL(makeACL({{&gateway_.user(0), {{"r0", echo(0)}}}}));
  EXPECT_EQ(1u, log.count("Closed connection to the target: '" + stuck + "' for user [" + user(0) +
                          "] due to ACL access rules change"));
  // The client has not ended its side, and the target has not read a byte: the gateway's
  // target socket goes all the same, and with it the slot.
  EXPECT_TRUE(waitUntil([&] { return socketsConnectedTo(stalled.port()) == 0; }));
  EXPECT_TRUE(waitUntil([&] { return limit.openFor(user(0)) == 0; }));
  EXPECT_TRUE(alice->exchange()->isAlive());
  auto kept = alice->openExtension(target(kTargetAddress, gateway_.echoPort(0)));
  expectEcho(*alice, *kept, 1000, 2);
}

// An ACL that fails unexpectedly for one key: in the user look-up (on the applying thread), or
// in the user's rule check (on the exchange's strand, while its extensions are checked).
class FailingACL final : public acl::IACL {
 public:
  enum class Where { kLookUp, kRuleCheck };
  FailingACL(std::shared_ptr<acl::IACL> inner, acl::PublicKeyPtr failing, Where where)
      : inner_(std::move(inner)), failing_(std::move(failing)), where_(where) {}
  std::shared_ptr<acl::IUserACL> findUserACL(const acl::PublicKeyPtr& key) const override {
    if (!key->equals(*failing_)) return inner_->findUserACL(key);
    if (where_ == Where::kLookUp) throw std::runtime_error("user look-up broke");
    return std::make_shared<FailingUserACL>();
  }
  const acl::PublicKeyList& getAllowedPublicKeys() const override {
    return inner_->getAllowedPublicKeys();
  }
  std::optional<quarn::base::TimeStamp> getTimestamp() const override {
    return inner_->getTimestamp();
  }

 private:
  class FailingUserACL final : public acl::IUserACL {
   public:
    bool isAccessAllowed(const std::string&, std::uint16_t) const override {
      throw std::runtime_error("rule check broke");
    }
  };

  const std::shared_ptr<acl::IACL> inner_;
  const acl::PublicKeyPtr failing_;
  const Where where_;
};

TEST_F(ACLChangeTest, AFailureForOneExchangeClosesItAndTheOthersStillGetTheNewACL) {
  struct Case {
    const char* name;
    FailingACL::Where where;
    const char* reason;
  };
  for (const Case& c : {Case{"look-up", FailingACL::Where::kLookUp, "user look-up broke"},
                        Case{"rule check", FailingACL::Where::kRuleCheck, "rule check broke"}}) {
    SCOPED_TRACE(c.name);
    gateway_.handler().setACL(bothRules());
    // Bob's exchange comes first in the registry, so the new ACL reaches it first.
    auto bob = gateway_.connect(1);
    auto alice = gateway_.connect(0);
    ASSERT_TRUE(bob->isConnected());
    ASSERT_TRUE(alice->isConnected());
    const std::string echo1 = target(kTargetAddress, gateway_.echoPort(1));
    auto bobs = bob->openExtension(target(kTargetAddress, gateway_.echoPort(0)));
    auto withdrawnOne = alice->openExtension(echo1);
    expectEcho(*bob, *bobs, 1000, 1);
    expectEcho(*alice, *withdrawnOne, 1000, 2);

    LogCapture log;
    const auto failing = std::make_shared<FailingACL>(
        makeACL(
            {{&gateway_.user(0), {{"r0", echo(0)}}}, {&gateway_.user(1), {{"r0", echo(0)}}}}),
        gateway_.user(1).certificate->getPublicKey(), c.where);
    EXPECT_NO_THROW(gateway_.handler().setACL(failing));
    // Bob's exchange cannot be given its entry: it is closed, and says why.
    EXPECT_TRUE(bob->waitForEnd());
    EXPECT_EQ(1u, log.count("Applying the new ACL failed, closing multiplex for user [" +
                            user(1) + "]: " + c.reason));
    // Alice, after Bob, still gets the new rules.
    EXPECT_TRUE(endsWithoutData(*alice, *withdrawnOne));
    EXPECT_EQ(1u, log.count("Closed connection to the target: '" + echo1 + "' for user [" +
                            user(0) + "] due to ACL access rules change"));
    EXPECT_TRUE(alice->exchange()->isAlive());
    alice->close();
    EXPECT_TRUE(gateway_.waitUntilIdle());
  }
}

// Holds the strand of a connection's exchange: a check of its extensions (run on that strand)
// that waits until the test lets it go.
class StrandHold {
 public:
  // `exchange` must have an open extension.
  explicit StrandHold(quarn::io::IMultiplexExchange& exchange) : state_(std::make_shared<State>()) {
    exchange.closeExtensionsAsync(
        [state = state_](const std::shared_ptr<quarn::io::IMultiplexExtension>&) {
          std::unique_lock lock(state->mutex);
          state->entered = true;
          state->changed.notify_all();
          state->changed.wait(lock, [&] { return state->released; });
          return false;
        },
        [](std::size_t, const std::exception_ptr&) {});
  }
  ~StrandHold() { release(); }
  bool waitHeld() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, kWait, [&] { return state_->entered; });
  }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
  };
  const std::shared_ptr<State> state_;
};

// Two connections of one user with an extension to each echo target; the first connection's
// exchange is the registry's first entry.
class ACLFanOutTest : public ACLChangeTest {
 protected:
  struct Connection {
    std::unique_ptr<testclient::TestClient> client;
    std::shared_ptr<quarn::io::IMultiplexExtension> toEcho0;
    std::shared_ptr<quarn::io::IMultiplexExtension> toEcho1;
  };
  void SetUp() override {
    ACLChangeTest::SetUp();
    for (int i = 0; i < 2; ++i) {
      Connection connection;
      connection.client = gateway_.connect(0);
      ASSERT_TRUE(connection.client->isConnected());
      ASSERT_TRUE(waitUntil([&] { return gateway_.handler().getEntries().size() == i + 1u; }));
      connection.toEcho0 =
          connection.client->openExtension(target(kTargetAddress, gateway_.echoPort(0)));
      connection.toEcho1 =
          connection.client->openExtension(target(kTargetAddress, gateway_.echoPort(1)));
      expectEcho(*connection.client, *connection.toEcho0, 1000, 1);
      expectEcho(*connection.client, *connection.toEcho1, 1000, 2);
      connections_.push_back(std::move(connection));
    }
  }
  quarn::io::IMultiplexExchange& firstExchange() {
    return *gateway_.handler().getEntries().at(0).exchange;
  }
  // User 0 with only the rule to echo target `n`.
  std::shared_ptr<acl::IACL> only(std::size_t n) const {
    return makeACL({{&gateway_.user(0), {{"r", echo(n)}}}});
  }

  std::vector<Connection> connections_;
};

TEST_F(ACLFanOutTest, AConnectionWhoseStrandIsBusyHoldsUpNoOther) {
  Connection& busy = connections_[0];
  Connection& other = connections_[1];
  StrandHold hold(firstExchange());
  ASSERT_TRUE(hold.waitHeld());
  LogCapture log;
  auto applying = std::async(std::launch::async, [&] { gateway_.handler().setACL(only(0)); });
  // The other connection applies it while the busy one has not even started ...
  EXPECT_TRUE(endsWithoutData(*other.client, *other.toEcho1));
  EXPECT_EQ(std::future_status::timeout, applying.wait_for(std::chrono::seconds(0)));
  // ... and the update is done once the busy one has applied it too.
  hold.release();
  ASSERT_EQ(std::future_status::ready, applying.wait_for(kWait));
  applying.get();
  EXPECT_EQ(2u, log.count("Closed connection to the target: '" +
                          target(kTargetAddress, gateway_.echoPort(1)) + "' for user [" +
                          user(0) + "] due to ACL access rules change"));
  EXPECT_TRUE(endsWithoutData(*busy.client, *busy.toEcho1));
  expectEcho(*busy.client, *busy.toEcho0, 1000, 3);
  expectEcho(*other.client, *other.toEcho0, 1000, 4);
}

// Two updates in a row, the second waiting for the first, which waits for a busy connection:
// whatever order the connections apply them in, the newer one is what holds everywhere.
TEST_F(ACLFanOutTest, OfTwoUpdatesInARowTheNewerWinsEverywhere) {
  StrandHold hold(firstExchange());
  ASSERT_TRUE(hold.waitHeld());
  auto first = std::async(std::launch::async, [&] { gateway_.handler().setACL(only(0)); });
  EXPECT_TRUE(endsWithoutData(*connections_[1].client, *connections_[1].toEcho1));
  auto second = std::async(std::launch::async, [&] { gateway_.handler().setACL(only(1)); });
  hold.release();
  ASSERT_EQ(std::future_status::ready, first.wait_for(kWait));
  ASSERT_EQ(std::future_status::ready, second.wait_for(kWait));
  // The first closed the busy connection's extension to echo target 1, the second both
  // connections' extensions to echo target 0.
  EXPECT_TRUE(endsWithoutData(*connections_[0].client, *connections_[0].toEcho1));
  int round = 10;
  for (Connection& connection : connections_) {
    EXPECT_TRUE(endsWithoutData(*connection.client, *connection.toEcho0));
    // New extensions: the newer ACL's rule only.
    auto granted = connection.client->openExtension(target(kTargetAddress, gateway_.echoPort(1)));
    expectEcho(*connection.client, *granted, 1000, ++round);
    auto denied = connection.client->openExtension(target(kTargetAddress, gateway_.echoPort(0)));
    EXPECT_TRUE(endsWithoutData(*connection.client, *denied));
  }
}

}  // namespace
}  // namespace zrb::core::testing
