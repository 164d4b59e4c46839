#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/ContinuationQueue.h"
#include "quarn/io/net/IOContextFactory.h"

namespace quarn::io::test {
namespace {

// What ran, in order, and whether each ran on the strand it was queued for.
class Journal {
 public:
  void add(std::string entry) {
    const std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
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
  int hops;  // beyond the per-event budget the rest go through the I/O context
};

TEST(ContinuationQueueTest, HopsRunAfterTheCallbackInOrderOnTheirStrandsAndLateOnesLast) {
  for (const Case& c : {Case{"few hops, one thread", 1, 10}, Case{"few hops, four threads", 4, 10},
                        Case{"beyond the budget", 2, 300}}) {
    SCOPED_TRACE(c.name);
    auto context = IOContextFactory::createIOContext(static_cast<std::uint8_t>(c.threads), 0);
    AsioIOContext& asio = asioContextOf(*context);
    const auto first = asio.makeStrand();
    const auto second = asio.makeStrand();
    auto journal = std::make_shared<Journal>();
    // Everything the handlers touch is theirs: a failed wait below leaves while they may run.
    auto done = std::make_shared<Outcome<bool>>();
    auto finished = done->future();

    boost::asio::post(first, [journal, first, second, done, hops = c.hops] {
      const ContinuationQueue::Scope scope;
      EXPECT_TRUE(ContinuationQueue::isActive());
      EXPECT_TRUE(ContinuationQueue::deferToEventEnd(second, [journal, second, done] {
        journal->add(second.running_in_this_thread() ? "late" : "late off its strand");
        done->set(true);
      }));
      for (int i = 0; i < hops; ++i) {
        const auto& strand = i % 2 == 0 ? first : second;
        ContinuationQueue::defer(strand, [journal, strand, i] {
          journal->add(strand.running_in_this_thread() ? std::to_string(i)
                                                       : "off its strand " + std::to_string(i));
        });
      }
      journal->add("callback");
    });

    ASSERT_TRUE(await(finished));
    context->stop();
    const auto entries = journal->entries();
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(c.hops) + 2);
    EXPECT_EQ(entries.front(), "callback");
    if (c.hops <= 64) {
      // All within one event: exactly in the order queued, the late one last.
      std::vector<std::string> expected{"callback"};
      for (int i = 0; i < c.hops; ++i) expected.push_back(std::to_string(i));
      expected.push_back("late");
      EXPECT_EQ(entries, expected);
      continue;
    }
    // Beyond the budget the two strands may run side by side on two threads: each keeps its own
    // order, and the late hop (on the second strand) follows all of that strand's hops.
    int last[2] = {-2, -1};
    bool lateSeen = false;
    for (std::size_t k = 1; k < entries.size(); ++k) {
      if (entries[k] == "late") {
        lateSeen = true;
        continue;
      }
      if (entries[k].rfind("off", 0) == 0) {
        ADD_FAILURE() << entries[k];
        continue;
      }
      const int i = std::stoi(entries[k]);
      EXPECT_EQ(i, last[i % 2] + 2) << "at " << k;
      last[i % 2] = i;
      if (i % 2 == 1) {
        EXPECT_FALSE(lateSeen) << "hop " << i << " after the late one";
      }
    }
    EXPECT_TRUE(lateSeen);
  }
}

TEST(ContinuationQueueTest, OutsideACallbackHopsStillRunAndNothingWaitsForAnEventEnd) {
  auto context = IOContextFactory::createIOContext(2, 0);
  AsioIOContext& asio = asioContextOf(*context);
  const auto strand = asio.makeStrand();
  EXPECT_FALSE(ContinuationQueue::isActive());
  EXPECT_FALSE(ContinuationQueue::deferToEventEnd(strand, [] { ADD_FAILURE() << "ran"; }));
  auto ran = std::make_shared<Outcome<bool>>();
  auto future = ran->future();
  ContinuationQueue::defer(strand, [ran, strand] { ran->set(strand.running_in_this_thread()); });
  EXPECT_EQ(await(future), std::optional<bool>(true));
  context->stop();
}

}  // namespace
}  // namespace quarn::io::test
