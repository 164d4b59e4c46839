/*
 * Tests how callbacks bound with bindCallback and work queued with deferOnStrand run on Asio
 * strands. Work deferred inside a bound callback runs only after that callback returns, on the
 * strand it was queued for, in the order queued. An exception thrown by one piece of work does not
 * stop the work queued after it. Work deferred from a thread outside the context still runs on its
 * strand. In debug builds, a bound callback that returns while holding a LayerLock stops the
 * process.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/io/net/LayerLock.h"
#include "quarn/io/net/StrandCallback.h"

namespace quarn::io::test {
namespace {

// What ran, in order, and whether each ran on the strand it was queued for.
class Journal {
 public:
  // Returns the count after adding, so exactly one caller, the one whose entry makes the count
  // reach `total`, sets the outcome.
  std::size_t add(std::string entry) {
    const std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    return entries_.size();
  }
  std::vector<std::string> entries() const {
    const std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

struct Case {
  const char* name;
  unsigned threads;
  int hops;
};

TEST(StrandCallbackTest, DeferredWorkRunsAfterItsCallerOnItsStrandInTheOrderQueued) {
  for (const Case& c : {Case{"one thread", 1, 10}, Case{"four threads", 4, 10},
                        Case{"many, two threads", 2, 300}}) {
    SCOPED_TRACE(c.name);
    auto context = IOContextFactory::createIOContext(static_cast<std::uint8_t>(c.threads), 0);
    AsioIOContext& asio = asioContextOf(*context);
    const auto first = asio.makeStrand();
    const auto second = asio.makeStrand();
    auto journal = std::make_shared<Journal>();
    // Everything the work touches is its own: a failed wait below leaves while it may run.
    auto done = std::make_shared<Outcome<bool>>();
    auto finished = done->future();
    // With 10 hops this is 11: ten numbered entries plus "callback". The throwing work adds no
    // entry.
    const std::size_t total = static_cast<std::size_t>(c.hops) + 1;

    boost::asio::post(bindCallback(first, [journal, first, second, done, total, hops = c.hops] {
      // An exception escaping one is logged; the work queued after it still runs.
      deferOnStrand(first, [] { throw std::runtime_error("thrown by queued work"); });
      for (int i = 0; i < hops; ++i) {
        // Even hops go to the caller's own strand and odd hops to the other, so 0, 2, 4 queue on
        // `first` and 1, 3, 5 on `second`.
        const auto& strand = i % 2 == 0 ? first : second;
        deferOnStrand(strand, [journal, strand, done, total, i] {
          const auto entry = strand.running_in_this_thread()
                                 ? std::to_string(i)
                                 : "off its strand " + std::to_string(i);
          if (journal->add(entry) == total) done->set(true);
        });
      }
      if (journal->add("callback") == total) done->set(true);
    }));

    ASSERT_TRUE(await(finished));
    context->stop();
    const auto entries = journal->entries();
    ASSERT_EQ(entries.size(), total);
    // Each strand's work in the order queued; the caller's own strand only once it returned
    // (the other strand may run alongside it on another thread).
    int last[2] = {-2, -1};
    bool callbackSeen = false;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (entries[k] == "callback") {
        callbackSeen = true;
        continue;
      }
      if (entries[k].rfind("off", 0) == 0) {
        ADD_FAILURE() << entries[k];
        continue;
      }
      const int i = std::stoi(entries[k]);
      // `last` starts at {-2, -1}, so the first even entry must be 0 and the first odd entry 1,
      // and each later entry must be 2 more than the last on its strand.
      EXPECT_EQ(i, last[i % 2] + 2) << "at " << k;
      last[i % 2] = i;
      // Even work shares the callback's strand, so it must come after "callback". Odd work may run
      // alongside the callback on another thread, unless there is only one thread.
      if (i % 2 == 0 || c.threads == 1) {
        EXPECT_TRUE(callbackSeen) << "work " << i << " ran inside the call that queued it";
      }
    }
    EXPECT_TRUE(callbackSeen);
  }
}

TEST(StrandCallbackTest, WorkDeferredFromOutsideTheContextRunsOnItsStrand) {
  auto context = IOContextFactory::createIOContext(2, 0);
  AsioIOContext& asio = asioContextOf(*context);
  const auto strand = asio.makeStrand();
  auto ran = std::make_shared<Outcome<bool>>();
  auto future = ran->future();
  // Called from the test thread, not from a thread of the context.
  deferOnStrand(strand, [ran, strand] { ran->set(strand.running_in_this_thread()); });
  EXPECT_EQ(await(future), std::optional<bool>(true));
  context->stop();
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZRB_UNDER_TSAN 1
#endif
#endif

TEST(StrandCallbackTest, ACallbackThatReturnsUnderALayerLockStopsADebugBuild) {
#if defined(NDEBUG) || defined(ZRB_UNDER_TSAN)
  GTEST_SKIP() << "checked in debug builds (death tests are not run under ThreadSanitizer)";
#else
  // Threadsafe style re-executes the test binary for the death statement rather than forking a
  // process that already runs other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  boost::asio::io_context io;
  std::mutex mutex;
  // A lock taken and given back inside the callback is fine.
  bindCallback(io.get_executor(), [&mutex] { const LayerLock lock(mutex); })();
  EXPECT_EQ(LayerLock::heldByThisThread(), 0);
  // The lock is kept in `kept`, outside the lambda, so it is still held when the callback returns.
  EXPECT_DEATH(
      {
        std::optional<LayerLock> kept;
        bindCallback(io.get_executor(), [&] { kept.emplace(mutex); })();
      },
      "layer callback returned under a layer lock");
#endif
}

}  // namespace
}  // namespace quarn::io::test
