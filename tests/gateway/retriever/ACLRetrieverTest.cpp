// The ACL retriever against the fake portal: what it sends, which answers it applies, caches and
// hands to its listeners, which it refuses and how it says so, its schedule, and its stop.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>

#include "GatewayTestSupport.h"
#include "PortalTestSupport.h"
#include "gateway/retriever/ACLRetriever.h"
#include "quarn/base/TimeUtil.h"
#include "shared/acl/ACLCache.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/exception/IllegalStateException.h"
#include "shared/io/acl/ACLJSONResponse.h"

namespace zrb::core::testing {
namespace {

using namespace std::chrono_literals;

// Records every ACL it is told of; throws after recording when asked to.
class RecordingListener : public acl::IACLUpdateListener {
 public:
  explicit RecordingListener(bool throws = false) : throws_(throws) {}
  // The call is recorded before the optional throw, so a listener that throws still shows as
  // notified.
  void onACLUpdate(const std::shared_ptr<acl::IACL>& acl) override {
    {
      // The lock guards seen_ because a retriever started with start() notifies from its own
      // thread while the test reads.
      const std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(acl);
    }
    if (throws_) throw std::runtime_error("listener refuses");
  }
  // Returns a copy taken under the lock, so callers can inspect it without holding the mutex.
  std::vector<std::shared_ptr<acl::IACL>> seen() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  const bool throws_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<acl::IACL>> seen_;
};

// Stands in for the client connection handler behind the update callback.
struct FakeHandler {
  // Throws on null with the text that the callback's log line is expected to carry in the last
  // test.
  void setACL(const std::shared_ptr<acl::IACL>& acl) {
    if (!acl) throw std::invalid_argument("New ACL cannot be null");
    applied.push_back(acl);
  }
  std::vector<std::shared_ptr<acl::IACL>> applied;
};

// Reads back the ACL cached in the context as text, or an empty string when nothing is cached, so
// before-and-after comparisons also cover the uncached case.
std::string cachedText(const std::shared_ptr<quarn::core::ISecurityContext>& context) {
  const auto cached = acl::loadCachedACL(context);
  return cached ? io::aclToText(cached) : "";
}

class ACLRetrieverTest : public ::testing::Test {
 protected:
  // link_ is declared after dir_, ids_ and portal_, so those are constructed first and the link
  // can use the portal's URL.
  ACLRetrieverTest() : link_(ids_, portal_.url()) {}

  // Every retriever made here reports to the fixture's single listener_, so tests that build
  // several retrievers compare counts rather than expect zero.
  std::shared_ptr<ACLRetriever> makeRetriever(std::shared_ptr<acl::ACL> initial = nullptr) {
    auto retriever = std::make_shared<ACLRetriever>(*link_.configuration, initial, nullptr, "",
                                                    "", std::nullopt);
    retriever->addListener(listener_);
    return retriever;
  }
  // An answer granting the gateway's own key the rule "web" on port `port`, signed at `sigt`.
  std::string grant(std::uint16_t port, std::int64_t sigt) const {
    // Example: grant(80, 1000) gives {"acls":…,"sigt":1000}, an answer whose time stamp the
    // retriever compares against the ACL it holds.
    return R"({"acls":)" + singleRuleAcls(userKey(ids_.gateway), "127.0.0.2", port) +
           R"(,"sigt":)" + std::to_string(sigt) + "}";
  }
  // Used as milliseconds: answers are stamped relative to it and compared through
  // TimeStamp::fromMilliseconds.
  static std::int64_t now() { return quarn::base::TimeUtil::getCurrentUTCTime(1).getRawValue(); }

  TempDir dir_;
  PortalIdentities ids_{dir_};
  FakePortal portal_{dir_, ids_};
  PortalLink link_;
  std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>();
};

TEST_F(ACLRetrieverTest, AppliesCachesAndAnnouncesASignedAnswer) {
  const auto retriever = makeRetriever();
  // Stamped one second in the past; the applied ACL must carry exactly this time stamp.
  const std::int64_t sigt = now() - 1000;
  portal_.answer(grant(80, sigt));
  LogCapture log;
  const RequestResult result = retriever->requestACLUpdate();
  EXPECT_TRUE(result.isSuccess()) << result.getMessage();
  // What the portal received, verified with the gateway's key by jose.
  const auto sent = portal_.nextACLRequest(kWait);
  ASSERT_TRUE(sent);
  // Compared as parsed JSON, so key order and whitespace in the sent body do not matter.
  EXPECT_EQ(boost::json::parse(*sent), boost::json::parse(R"({"aclRequest":{"version":2}})"))
      << *sent;

  const auto current = retriever->getACL();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->getTimestamp(), quarn::base::TimeStamp::fromMilliseconds(sigt));
  EXPECT_TRUE(current->hasUserACL(ids_.gateway.certificate->getPublicKey()));
  ASSERT_EQ(listener_->seen().size(), 1u);
  EXPECT_EQ(listener_->seen()[0], current);
  // The storage holds exactly the applied ACL, time stamp included.
  EXPECT_EQ(cachedText(link_.context), io::aclToText(current));
  EXPECT_EQ(log.count("Retrieved new ACL object, timestamp: " +
                      quarn::base::TimeStamp::fromMilliseconds(sigt).toString()),
            1u);
}

TEST_F(ACLRetrieverTest, AnswersThatAreNotAppliedSaySoAndChangeNothing) {
  const std::int64_t applied = now() - 60000;
  const auto older = quarn::base::TimeStamp::fromMilliseconds(applied - 1);
  struct Case {
    const char* name;
    std::string behaviour;
    std::string message;  // the result's message starts with it
  };
  // Each row is a second answer that must fail after a good one; the prefixes show that transport
  // and status failures are reported as sending errors, while the malformed key entry is a
  // handling error.
  const Case cases[] = {
      {"success false", R"({"success":false,"message":"portal says no"})",
       "received not successful ACL response with message: portal says no"},
      {"older than the current ACL", grant(81, applied - 1),
       "Ignoring out-of-order ACL response, timestamp: " + older.toString()},
      {"HTTP status 500", R"({"status":500})",
       "exception sending ACL request: received invalid ACL response: 500"},
      {"text/plain", R"({"contentType":"text/plain"})", "exception sending ACL request: "},
      {"error document", R"({"error":{"code":7,"message":"gateway unknown"}})",
       "exception sending ACL request: "},
      {"key that is no key", R"({"acls":{"c":{"rules":{"r":{"host":"h","port":[1]}},"access":{"bm90YWtleQ==":["r"]}}}})",
       "exception handling ACL response: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh retriever per row first applies a grant at `applied`, so every row starts from the
    // same current ACL and cache.
    const auto retriever = makeRetriever();
    portal_.answer(grant(80, applied));
    ASSERT_TRUE(retriever->requestACLUpdate().isSuccess());
    const auto before = retriever->getACL();
    const std::string cacheBefore = cachedText(link_.context);
    const std::size_t announced = listener_->seen().size();

    portal_.answer(c.behaviour);
    const RequestResult result = retriever->requestACLUpdate();
    EXPECT_FALSE(result.isSuccess());
    // rfind with position 0 can only match at the start, making this a prefix check.
    EXPECT_EQ(result.getMessage().rfind(c.message, 0), 0u) << result.getMessage();
    EXPECT_EQ(retriever->getACL(), before);
    EXPECT_EQ(cachedText(link_.context), cacheBefore);
    EXPECT_EQ(listener_->seen().size(), announced);
  }
}

TEST_F(ACLRetrieverTest, EqualTimeStampsAndACLsWithoutOneLetAnAnswerThrough) {
  const std::int64_t sigt = now() - 5000;
  // An ACL imported without a time stamp never makes an answer look out of order.
  const auto retriever = makeRetriever(std::make_shared<acl::ACL>(acl::ACLAccessMap{}));
  // Far older than the next answer yet still applied, because the initial ACL has no time stamp to
  // compare with.
  portal_.answer(grant(80, sigt - 100000));
  EXPECT_TRUE(retriever->requestACLUpdate().isSuccess());
  portal_.answer(grant(81, sigt));
  EXPECT_TRUE(retriever->requestACLUpdate().isSuccess());
  const auto first = retriever->getACL();
  // Same time stamp as the ACL just applied: it is not out of order, so the ACL object is
  // replaced.
  portal_.answer(grant(82, sigt));
  EXPECT_TRUE(retriever->requestACLUpdate().isSuccess());
  EXPECT_NE(retriever->getACL(), first);
  EXPECT_EQ(retriever->getACL()->getTimestamp(), quarn::base::TimeStamp::fromMilliseconds(sigt));
}

TEST_F(ACLRetrieverTest, AnAnswerOnATriggerPostponesTheNextPeriodicRequestByAWholeInterval) {
  const auto retriever = makeRetriever();
  portal_.answer(R"({})");
  // Interval of 3 s; the fake portal's empty object counts as a successful answer.
  retriever->start(3);
  // The first cycle asks at once: no answer has been handled yet.
  ASSERT_TRUE(portal_.nextACLRequest(kWait));
  const auto periodic = std::chrono::steady_clock::now();
  EXPECT_FALSE(portal_.nextACLRequest(1500ms));
  // Example: periodic request at t=0, trigger at about t=1.5 s; the old schedule would ask again
  // at t=3 s, the postponed one near t=4.5 s.
  ASSERT_TRUE(retriever->requestACLUpdate().isSuccess());
  const auto triggered = std::chrono::steady_clock::now();
  ASSERT_TRUE(portal_.nextACLRequest(kWait));  // the trigger's own request
  // Without the postponement the next request would come 3 s after the periodic one.
  EXPECT_FALSE(portal_.nextACLRequest(
      std::chrono::duration_cast<std::chrono::milliseconds>(periodic + 3500ms - triggered)));
  ASSERT_TRUE(portal_.nextACLRequest(kWait));
  EXPECT_GE(std::chrono::steady_clock::now() - triggered, 2900ms);
  retriever->stop();
}

TEST_F(ACLRetrieverTest, AFailedRequestIsRepeatedOneIntervalLater) {
  const auto retriever = makeRetriever();
  portal_.answer(R"({"status":503})");
  // Interval of 1 s with every answer failing: the retry comes on the normal schedule, and 900 ms
  // allows for timer slack.
  retriever->start(1);
  ASSERT_TRUE(portal_.nextACLRequest(kWait));
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(portal_.nextACLRequest(kWait));
  EXPECT_GE(std::chrono::steady_clock::now() - first, 900ms);
  retriever->stop();
  EXPECT_FALSE(retriever->getACL());
}

TEST_F(ACLRetrieverTest, StopWaitsForTheRequestInProgress) {
  const auto retriever = makeRetriever();
  // The answer is held back 1.5 s; with an hour's interval only this first request happens before
  // stop.
  portal_.answer(R"({"delayMs":1500,"acls":{}})");
  retriever->start(3600);
  ASSERT_TRUE(portal_.nextACLRequest(kWait));
  retriever->stop();
  // The answer arrived and was applied before stop returned.
  EXPECT_TRUE(retriever->getACL());
  EXPECT_EQ(listener_->seen().size(), 1u);
  // A stopped retriever can be started again.
  retriever->start(3600);
  retriever->stop();
}

TEST_F(ACLRetrieverTest, StartRefusesAZeroIntervalAndASecondThread) {
  const auto retriever = makeRetriever();
  portal_.answer(R"({"status":503})");
  // A zero interval is refused before any thread starts, and a second start while running raises
  // IllegalStateException with the text checked below.
  EXPECT_THROW(retriever->start(0), exception::IllegalArgumentException);
  retriever->start(3600);
  try {
    retriever->start(3600);
    ADD_FAILURE() << "started twice";
  } catch (const exception::IllegalStateException& e) {
    EXPECT_STREQ(e.what(), "ACL update thread already started");
  }
  retriever->stop();
}

TEST_F(ACLRetrieverTest, ListenersThatThrowOrAreGoneDoNotStopTheOthers) {
  const auto retriever = makeRetriever();
  EXPECT_THROW(retriever->addListener(nullptr), exception::IllegalArgumentException);
  auto throwing = std::make_shared<RecordingListener>(true);
  auto gone = std::make_shared<RecordingListener>();
  auto last = std::make_shared<RecordingListener>();
  retriever->addListener(throwing);
  retriever->addListener(gone);
  retriever->addListener(last);
  // Dropping the only strong reference leaves the retriever holding an expired weak reference,
  // which notification skips without stopping the others.
  gone.reset();
  LogCapture log;
  portal_.answer(R"({})");
  EXPECT_TRUE(retriever->requestACLUpdate().isSuccess());
  // The throwing listener, the fixture's listener_ added earlier and `last` added after it are
  // each called once, and the exception is logged rather than propagated.
  EXPECT_EQ(throwing->seen().size(), 1u);
  EXPECT_EQ(last->seen().size(), 1u);
  EXPECT_EQ(listener_->seen().size(), 1u);
  EXPECT_EQ(log.count("Exception caught during updating of ACL: listener refuses"), 1u);

  // Removing one listener also drops the one that is gone, with a warning.
  retriever->removeListener(throwing);
  EXPECT_EQ(log.count("Error locking listener pointer. Has the listener been freed?"), 1u);
  portal_.answer(R"({})");
  EXPECT_TRUE(retriever->requestACLUpdate().isSuccess());
  // `throwing` is no longer notified after removal, while `last` gets its second update.
  EXPECT_EQ(throwing->seen().size(), 1u);
  EXPECT_EQ(last->seen().size(), 2u);
}

TEST_F(ACLRetrieverTest, TheUpdateCallbackReachesItsHandlerWeaklyAndNeverRaises) {
  auto handler = std::make_shared<FakeHandler>();
  // The extra weak_ptr argument makes every applied ACL go to the handler's setACL without keeping
  // the handler alive.
  const auto retriever = std::make_shared<ACLRetriever>(
      *link_.configuration, nullptr, nullptr, "", "", std::nullopt,
      std::weak_ptr<FakeHandler>(handler));
  portal_.answer(R"({})");
  EXPECT_TRUE(retriever->requestACLUpdate().isSuccess());
  ASSERT_EQ(handler->applied.size(), 1u);
  EXPECT_EQ(handler->applied[0], retriever->getACL());

  LogCapture log;
  const auto callback =
      acl::ACLUpdateListener::createUpdateCallback(std::weak_ptr<FakeHandler>(handler));
  // A null ACL makes setACL throw; the callback catches it and logs the text instead of raising.
  callback(nullptr);
  EXPECT_EQ(log.count("Exception caught during setting of ACL: New ACL cannot be null"), 1u);
  // With the handler gone the update still succeeds and the callback only logs that the handler is
  // null.
  handler.reset();
  portal_.answer(R"({})");
  EXPECT_TRUE(retriever->requestACLUpdate().isSuccess());
  EXPECT_EQ(log.count("Client connection handler is null when an ACL update to client "
                      "connections is requested"),
            1u);
}

// The one slow test: the wait for the portal's answer is fixed at 60 s.
TEST(ACLRetrieverSlowTest, APortalThatNeverAnswersEndsTheWaitAtSixtySeconds) {
  TempDir dir;
  PortalIdentities ids(dir);
  FakePortal portal(dir, ids);
  // Socket limits longer than the wait, so that the wait is what ends the request.
  PortalLink link(ids, portal.url(), 120000);
  const auto retriever =
      std::make_shared<ACLRetriever>(*link.configuration, nullptr, nullptr, "", "", std::nullopt);
  portal.answer(R"({"noAnswer":true})");
  const auto start = std::chrono::steady_clock::now();
  const RequestResult result = retriever->requestACLUpdate();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(result.isSuccess());
  EXPECT_EQ(result.getMessage(), "exception sending ACL request: received null ACL response");
  // The 59 s to 90 s window allows for scheduling slack around the fixed 60 s wait.
  EXPECT_GE(waited, 59s);
  EXPECT_LT(waited, 90s);
}

}  // namespace
}  // namespace zrb::core::testing
