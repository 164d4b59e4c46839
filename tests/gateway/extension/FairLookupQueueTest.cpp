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

FairLookupQueue::Lookup lookup(Journal& journal, const std::string& user, const std::string& name,
                               std::function<bool()> wanted = {}) {
  return {user, std::move(wanted), [&journal, name] { journal.add("ran " + name); },
          [&journal, name] { journal.add("dropped " + name); }};
}

TEST(FairLookupQueue, UsersAreServedInTurn) {
  FairLookupQueue queue({});
  Journal journal;
  for (const char* name : {"a1", "a2", "a3"}) ASSERT_TRUE(queue.push(lookup(journal, "a", name)));
  ASSERT_TRUE(queue.push(lookup(journal, "b", "b1")));
  ASSERT_TRUE(queue.push(lookup(journal, "c", "c1")));
  ASSERT_TRUE(queue.push(lookup(journal, "b", "b2")));
  queue.drain();
  EXPECT_EQ(journal.all(),
            (std::vector<std::string>{"ran a1", "ran b1", "ran c1", "ran a2", "ran b2", "ran a3"}));
}

TEST(FairLookupQueue, LookupsBeyondACapAreRefusedUntilOthersEnd) {
  FairLookupQueue::Limits limits;
  limits.maximumPerUser = 2;
  limits.maximumTotal = 3;
  FairLookupQueue queue(limits);
  Journal journal;
  EXPECT_TRUE(queue.push(lookup(journal, "a", "a1")));
  EXPECT_TRUE(queue.push(lookup(journal, "a", "a2")));
  EXPECT_FALSE(queue.push(lookup(journal, "a", "a3")));  // a's cap
  EXPECT_TRUE(queue.push(lookup(journal, "b", "b1")));
  EXPECT_FALSE(queue.push(lookup(journal, "c", "c1")));  // the total cap
  queue.drain();
  EXPECT_EQ(journal.all(), (std::vector<std::string>{"ran a1", "ran b1", "ran a2"}));
  EXPECT_TRUE(queue.push(lookup(journal, "a", "a3")));
  EXPECT_TRUE(queue.push(lookup(journal, "c", "c1")));
}

TEST(FairLookupQueue, ALookupNoLongerWantedIsDroppedUnrun) {
  FairLookupQueue queue({});
  Journal journal;
  bool open = true;
  ASSERT_TRUE(queue.push(lookup(journal, "a", "a1", [&] { return open; })));
  ASSERT_TRUE(queue.push(lookup(journal, "a", "a2", [&] { return open; })));
  open = false;
  queue.drain();
  EXPECT_EQ(journal.all(), (std::vector<std::string>{"dropped a1", "dropped a2"}));
}

// One user's hanging lookups hold at most its running cap of workers: another worker serves
// another user meanwhile, and the held-back lookup of the first user starts when its running
// one ends, on that worker.
TEST(FairLookupQueue, AUsersHangingLookupsLeaveTheOtherWorkersToOtherUsers) {
  FairLookupQueue::Limits limits;
  limits.runningPerUser = 1;
  FairLookupQueue queue(limits);
  Journal journal;
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  ASSERT_TRUE(queue.push({"a",
                          {},
                          [&] {
                            journal.add("hanging a1");
                            std::unique_lock lock(mutex);
                            changed.wait(lock, [&] { return released; });
                            journal.add("ran a1");
                          },
                          {}}));
  std::thread first([&] { queue.drain(); });
  ASSERT_TRUE(journal.waitFor("hanging a1"));
  ASSERT_TRUE(queue.push(lookup(journal, "a", "a2")));
  ASSERT_TRUE(queue.push(lookup(journal, "b", "b1")));
  std::thread second([&] { queue.drain(); });
  second.join();
  // a2 waits for a1: the second worker ran b1 alone.
  EXPECT_EQ(journal.all(), (std::vector<std::string>{"hanging a1", "ran b1"}));
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  first.join();
  EXPECT_EQ(journal.all(), (std::vector<std::string>{"hanging a1", "ran b1", "ran a1", "ran a2"}));
}

}  // namespace
}  // namespace zrb::core
