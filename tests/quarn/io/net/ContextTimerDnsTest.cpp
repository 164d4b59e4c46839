/*
 * Exercises four parts of the I/O layer through their factories: DNSUtil::lookup for names and
 * literals, a deadline timer whose handler gets success or a canceled error, the IOContext's
 * worker threads and state text, and the factory's thread log. Each test makes its own context.
 * Results come back through Outcome futures read with await, so a handler that never runs fails
 * the test by kDeadline instead of hanging it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "NetTestSupport.h"
#include "quarn/base/TimeUtil.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::io::test {
namespace {

// True when some element equals text; position is ignored, so lookup order is not checked here.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(DNSUtilTest, ResolvesNamesAndLiterals) {
  auto context = IOContextFactory::createIOContext(1, 4);
  struct Case {
    std::string host;
    bool ipv4Only;
    std::string expected;   // must be in the result
    bool onlyIpv4Expected;  // every result is IPv4
  };
  // onlyIpv4Expected holds for the ipv4Only localhost case and the IPv4 literal; for those, any
  // returned address containing ':' fails the case.
  const Case cases[] = {
      {"localhost", false, "127.0.0.1", false}, {"localhost", true, "127.0.0.1", true},
      {"127.0.0.2", false, "127.0.0.2", true},  {"::1", false, "::1", false},
      {"0:0:0:0:0:0:0:1", false, "::1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const auto addresses = DNSUtil::lookup(context, c.host, c.ipv4Only);
    EXPECT_TRUE(contains(addresses, c.expected));
    if (c.onlyIpv4Expected) {
      for (const auto& address : addresses) EXPECT_EQ(address.find(':'), std::string::npos);
    }
    // No duplicates.
    auto sorted = addresses;
    // Sorting puts equal addresses next to each other, so adjacent_find returns end only when
    // every address is distinct.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  }
  EXPECT_THROW(DNSUtil::lookup(context, kUnresolvableName, false),
               quarn::exception::IOException);
  // An empty host and a null context are argument errors, thrown as a different type from the
  // resolution failure above.
  EXPECT_THROW(DNSUtil::lookup(context, "", false), quarn::exception::IllegalArgumentException);
  EXPECT_THROW(DNSUtil::lookup(nullptr, "localhost", false),
               quarn::exception::IllegalArgumentException);
}

class Recorder final : public ITimerEventHandler {
 public:
  // Outcome keeps only the first value, so any later expiry call is ignored.
  void timerExpired(const ErrorCode& error) override { outcome_.set(error); }
  std::future<ErrorCode> future() { return outcome_.future(); }

 private:
  Outcome<ErrorCode> outcome_;
};

TEST(TimerTest, FiresCancelsAndReplacesWaits) {
  auto context = IOContextFactory::createIOContext(2, 4);
  auto timer = TimerFactory::createDeadlineTimer(context);

  auto fired = std::make_shared<Recorder>();
  auto firedResult = fired->future();
  const auto before = std::chrono::steady_clock::now();
  timer->expiresFromNow(50, fired);
  // value_or(timedOut) turns a missed deadline into a non-empty error, so EXPECT_FALSE passes only
  // for a real success.
  EXPECT_FALSE(await(firedResult).value_or(ErrorCodeUtil::timedOut()));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));

  auto canceled = std::make_shared<Recorder>();
  auto canceledResult = canceled->future();
  timer->expiresFromNow(60000, canceled);
  timer->cancel();
  // value_or(ErrorCode()) gives an empty code on a missed deadline, which isCanceledError rejects.
  EXPECT_TRUE(ErrorCodeUtil::isCanceledError(await(canceledResult).value_or(ErrorCode())));

  auto replaced = std::make_shared<Recorder>();
  auto replacement = std::make_shared<Recorder>();
  auto replacedResult = replaced->future();
  auto replacementResult = replacement->future();
  timer->expiresFromNow(60000, replaced);
  // A new expiry on a timer that is still waiting cancels the 60000 ms wait, whose handler gets
  // the canceled error.
  timer->expiresAt(quarn::base::TimeUtil::getCurrentUTCTime(1), replacement);  // now: at once
  EXPECT_TRUE(ErrorCodeUtil::isCanceledError(await(replacedResult).value_or(ErrorCode())));
  EXPECT_FALSE(await(replacementResult).value_or(ErrorCodeUtil::timedOut()));

  auto orphan = std::make_shared<Recorder>();
  auto orphanResult = orphan->future();
  timer->expiresFromNow(60000, orphan);
  // Dropping the timer cancels the pending wait and still calls the handler, which the test keeps
  // alive through its own shared_ptr.
  timer.reset();
  EXPECT_TRUE(ErrorCodeUtil::isCanceledError(await(orphanResult).value_or(ErrorCode())));
}

TEST(IOContextTest, RunsTasksOnWorkersAndSurvivesThrowingTasks) {
  auto context = IOContextFactory::createIOContext(3, 4);
  EXPECT_EQ(context->getThreadCount(), 3u);
  EXPECT_FALSE(context->isWorkerThread());
  auto thrown = std::make_shared<Outcome<int>>();
  auto thrownFuture = thrown->future();
  context->post([thrown] {
    thrown->set(1);
    // The exception escapes after the outcome is set; the context must absorb it, and the state
    // text below must count it as one handler failure.
    throw std::runtime_error("task failed on purpose");
  });
  ASSERT_TRUE(await(thrownFuture));
  // Every worker still runs: three tasks that wait for each other complete.
  auto arrived = std::make_shared<std::atomic<int>>(0);
  auto onWorkers = std::make_shared<Outcome<bool>>();
  auto onWorkersFuture = onWorkers->future();
  for (int i = 0; i < 3; ++i) {
    context->post([context = context.get(), arrived, onWorkers] {
      const bool worker = context->isWorkerThread();
      // Only the third arrival sets the result, and each task spins until all three have arrived.
      // With three threads this finishes only when every worker is alive; otherwise each spin
      // gives up at kDeadline.
      if (++*arrived == 3) onWorkers->set(worker);
      const auto end = std::chrono::steady_clock::now() + kDeadline;
      while (*arrived < 3 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    });
  }
  EXPECT_TRUE(await(onWorkersFuture).value_or(false));
  const std::string state = context->getStateText();
  EXPECT_NE(state.find("3 worker threads, running"), std::string::npos) << state;
  EXPECT_NE(state.find("handler failures: 1"), std::string::npos) << state;
  context->stop();
  EXPECT_NE(context->getStateText().find("stopped"), std::string::npos);
}

TEST(IOContextTest, ThreadLogKeepsTheLastLines) {
  // The log keeps only the last 3 lines, so starting and stopping a two-worker context must leave
  // exactly three newlines.
  IOContextFactory::enableIOThreadStatistics(3);
  {
    auto context = IOContextFactory::createIOContext(2, 4);
    context->stop();
  }
  const std::string log = IOContextFactory::getIOThreadLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
  EXPECT_NE(log.find("worker thread"), std::string::npos) << log;
  EXPECT_NE(log.find("stopped"), std::string::npos) << log;
  // Setting 0 turns statistics off and empties the log.
  IOContextFactory::enableIOThreadStatistics(0);
  EXPECT_EQ(IOContextFactory::getIOThreadLog(), "");
}

}  // namespace
}  // namespace quarn::io::test
