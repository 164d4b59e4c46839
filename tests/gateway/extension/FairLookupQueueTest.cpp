// Lookups taken in turn from per-user queues, within the caps, and dropped when no longer wanted.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/extension/FairLookupQueue.h"

namespace zrb::core {
namespace {

// What the lookups did, in order.
struct Journal {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> entries;

  void add(const std::string& entry) {
    std::lock_guard lock(mutex);
    entries.push_back(entry);
    changed.notify_all();
  }
  bool waitFor(const std::string& entry) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] {
      return std::find(entries.begin(), entries.end(), entry) != entries.end();
    });
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

// A lookup that ends as soon as it starts (or, with `ends` false, when the test says so).
FairLookupQueue::Lookup lookup(FairLookupQueue& queue, Journal& journal, const std::string& user,
                               const std::string& name, std::function<bool()> wanted = {},
                               bool ends = true) {
  return {user, std::move(wanted),
          [&queue, &journal, name, ends](FairLookupQueue::Id id) {
            journal.add("ran " + name);
            if (ends) queue.finished(id);
          },
          [&journal, name] { journal.add("dropped " + name); }};
}

TEST(FairLookupQueue, UsersAreServedInTurn) {
  FairLookupQueue queue({});
  Journal journal;
  for (const char* name : {"a1", "a2", "a3"}) {
    ASSERT_TRUE(queue.push(lookup(queue, journal, "a", name)));
  }
  ASSERT_TRUE(queue.push(lookup(queue, journal, "b", "b1")));
  ASSERT_TRUE(queue.push(lookup(queue, journal, "c", "c1")));
  ASSERT_TRUE(queue.push(lookup(queue, journal, "b", "b2")));
  queue.pump();
  EXPECT_EQ(journal.all(),
            (std::vector<std::string>{"ran a1", "ran b1", "ran c1", "ran a2", "ran b2", "ran a3"}));
  EXPECT_EQ(queue.pending(), 0u);
}

TEST(FairLookupQueue, LookupsBeyondACapAreRefusedUntilOthersEnd) {
  FairLookupQueue::Limits limits;
  limits.maximumPerUser = 2;
  limits.maximumTotal = 3;
  FairLookupQueue queue(limits);
  Journal journal;
  EXPECT_TRUE(queue.push(lookup(queue, journal, "a", "a1")));
  EXPECT_TRUE(queue.push(lookup(queue, journal, "a", "a2")));
  EXPECT_FALSE(queue.push(lookup(queue, journal, "a", "a3")));  // a's cap
  EXPECT_TRUE(queue.push(lookup(queue, journal, "b", "b1")));
  EXPECT_FALSE(queue.push(lookup(queue, journal, "c", "c1")));  // the total cap
  queue.pump();
  EXPECT_EQ(journal.all(), (std::vector<std::string>{"ran a1", "ran b1", "ran a2"}));
  EXPECT_TRUE(queue.push(lookup(queue, journal, "a", "a3")));
  EXPECT_TRUE(queue.push(lookup(queue, journal, "c", "c1")));
}

TEST(FairLookupQueue, ALookupNoLongerWantedIsDroppedUnrun) {
  FairLookupQueue queue({});
  Journal journal;
  bool open = true;
  ASSERT_TRUE(queue.push(lookup(queue, journal, "a", "a1", [&] { return open; })));
  ASSERT_TRUE(queue.push(lookup(queue, journal, "a", "a2", [&] { return open; })));
  open = false;
  queue.pump();
  EXPECT_EQ(journal.all(), (std::vector<std::string>{"dropped a1", "dropped a2"}));
  EXPECT_EQ(queue.pending(), 0u);
}

// One user's unanswered lookups hold at most its running cap of places: others serve another
// user meanwhile, and the held-back lookup of the first user starts when its running one ends.
// Nor can all users together run more than the overall cap.
TEST(FairLookupQueue, RunningLookupsAreCappedPerUserAndOverall) {
  FairLookupQueue::Limits limits;
  limits.runningPerUser = 1;
  limits.maximumRunning = 2;
  FairLookupQueue queue(limits);
  Journal journal;
  std::vector<FairLookupQueue::Id> ids;
  const auto hanging = [&](const std::string& user, const std::string& name) {
    return FairLookupQueue::Lookup{user,
                                   {},
                                   [&journal, &ids, name](FairLookupQueue::Id id) {
                                     journal.add("hanging " + name);
                                     ids.push_back(id);
                                   },
                                   {}};
  };
  ASSERT_TRUE(queue.push(hanging("a", "a1")));
  ASSERT_TRUE(queue.push(lookup(queue, journal, "a", "a2")));
  ASSERT_TRUE(queue.push(hanging("b", "b1")));
  ASSERT_TRUE(queue.push(lookup(queue, journal, "c", "c1")));
  queue.pump();
  // a2 waits for a1, c1 for a free place; then c, whose turn came first, goes first.
  EXPECT_EQ(journal.all(), (std::vector<std::string>{"hanging a1", "hanging b1"}));
  queue.finished(ids.at(0));
  queue.pump();
  EXPECT_EQ(journal.all(),
            (std::vector<std::string>{"hanging a1", "hanging b1", "ran c1", "ran a2"}));
  EXPECT_EQ(queue.pending(), 1u);
  queue.finished(ids.at(0));  // again: ignored
  EXPECT_EQ(queue.pending(), 1u);
}

TEST(FairLookupQueue, AWithdrawnLookupLeavesAtOnceWaitingOrRunning) {
  FairLookupQueue::Limits limits;
  limits.runningPerUser = 1;
  limits.maximumPerUser = 2;
  FairLookupQueue queue(limits);
  Journal journal;
  const auto running = queue.push(lookup(queue, journal, "a", "a1", {}, false));
  const auto waiting = queue.push(lookup(queue, journal, "a", "a2"));
  ASSERT_TRUE(running && waiting);
  queue.pump();
  EXPECT_EQ(queue.pending(), 2u);
  EXPECT_FALSE(queue.push(lookup(queue, journal, "a", "a3")));  // a's cap
  EXPECT_TRUE(queue.withdraw(*waiting));
  EXPECT_EQ(queue.pending(), 1u);
  EXPECT_TRUE(queue.withdraw(*running));
  EXPECT_EQ(queue.pending(), 0u);
  EXPECT_FALSE(queue.withdraw(*running));
  queue.finished(*running);  // its late end changes nothing
  // Both places are free for the user again.
  ASSERT_TRUE(queue.push(lookup(queue, journal, "a", "a3")));
  ASSERT_TRUE(queue.push(lookup(queue, journal, "a", "a4")));
  queue.pump();
  EXPECT_EQ(journal.all(), (std::vector<std::string>{"ran a1", "ran a3", "ran a4"}));
}

// With the default caps, the users that filled the whole queue of an earlier build (16 of them,
// each at its own cap) leave room for everyone else; so do those that occupied every running
// place (4 users at 2 each).
TEST(FairLookupQueue, AFewUsersCannotFillTheQueue) {
  FairLookupQueue queue({});
  Journal journal;
  for (int user = 0; user < 16; ++user) {
    for (std::size_t i = 0; i < FairLookupQueue::kDefaultMaximumPerUser; ++i) {
      ASSERT_TRUE(queue.push(lookup(queue, journal, "u" + std::to_string(user),
                                    "n" + std::to_string(i), {}, false)));
    }
    EXPECT_FALSE(queue.push(lookup(queue, journal, "u" + std::to_string(user), "over")));
  }
  queue.pump();
  ASSERT_TRUE(queue.push(lookup(queue, journal, "other", "o1")));
  queue.pump();
  EXPECT_TRUE(journal.waitFor("ran o1"));
  static_assert(FairLookupQueue::kDefaultMaximumTotal / FairLookupQueue::kDefaultMaximumPerUser >=
                256);
  static_assert(FairLookupQueue::kDefaultMaximumRunning / FairLookupQueue::kDefaultRunningPerUser >=
                32);
}

}  // namespace
}  // namespace zrb::core
