// The caps of open target connections: per user and in total, slots given back on every path,
// refusals reported once per interval with their number, and the figures the daemon derives
// from its open-file limit.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gateway/extension/TargetConnectionLimit.h"

namespace zrb::core {
namespace {

using namespace std::chrono_literals;
using Slot = TargetConnectionLimit::Slot;

std::shared_ptr<TargetConnectionLimit> makeLimit(std::size_t perUser, std::size_t total) {
  TargetConnectionLimit::Limits limits;
  limits.maximumPerUser = perUser;
  limits.maximumTotal = total;
  return std::make_shared<TargetConnectionLimit>(limits);
}

TEST(TargetConnectionLimit, EachCapRefusesOnlyWhatIsPastIt) {
  struct Case {
    const char* name;
    std::size_t perUser;
    std::size_t total;
    // Requests in order ("a" or "b") and whether each gets a slot.
    std::vector<std::pair<std::string, bool>> requests;
    const char* lastRefusedBy;
  };
  const Case cases[] = {
      {"per user: the other user still gets slots",
       2,
       10,
       {{"a", true}, {"a", true}, {"a", false}, {"b", true}, {"b", true}, {"b", false}},
       "per user"},
      {"in total: two users share it",
       3,
       4,
       {{"a", true}, {"b", true}, {"a", true}, {"b", true}, {"b", false}, {"a", false}},
       "in total"},
      {"the per-user cap is told before the total", 1, 1, {{"a", true}, {"a", false}}, "per user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto limit = makeLimit(c.perUser, c.total);
    std::vector<Slot> held;
    const char* refusedBy = nullptr;
    for (const auto& [user, granted] : c.requests) {
      auto admission = limit->tryAcquire(user);
      EXPECT_EQ(granted, static_cast<bool>(admission.slot)) << user;
      if (admission.slot) {
        held.push_back(std::move(admission.slot));
      } else {
        refusedBy = admission.refusedBy;
      }
    }
    ASSERT_NE(refusedBy, nullptr);
    EXPECT_STREQ(c.lastRefusedBy, refusedBy);
    EXPECT_EQ(held.size(), limit->openInTotal());
    held.clear();
    EXPECT_EQ(0u, limit->openInTotal());
    EXPECT_EQ(0u, limit->openFor("a"));
    EXPECT_EQ(0u, limit->openFor("b"));
  }
}

TEST(TargetConnectionLimit, ASlotIsGivenBackExactlyOnceOnEveryPath) {
  struct Case {
    const char* name;
    std::function<void(Slot&)> end;
  };
  const Case cases[] = {
      {"destroyed", [](Slot& slot) { Slot gone = std::move(slot); }},
      {"released, then destroyed", [](Slot& slot) { slot.release(); }},
      {"released twice",
       [](Slot& slot) {
         slot.release();
         slot.release();
       }},
      {"moved into another slot that is destroyed",
       [](Slot& slot) {
         Slot other;
         other = std::move(slot);
       }},
      {"replaced by an empty slot", [](Slot& slot) { slot = Slot(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto limit = makeLimit(1, 1);
    {
      auto admission = limit->tryAcquire("a");
      ASSERT_TRUE(admission.slot);
      EXPECT_EQ(1u, limit->openFor("a"));
      EXPECT_FALSE(limit->tryAcquire("a").slot);
      c.end(admission.slot);
      EXPECT_FALSE(admission.slot);
      EXPECT_EQ(0u, limit->openFor("a"));
      EXPECT_EQ(0u, limit->openInTotal());
    }
    // Given back once only: the slot freed is there again, and only one.
    auto again = limit->tryAcquire("a");
    EXPECT_TRUE(again.slot);
    EXPECT_FALSE(limit->tryAcquire("b").slot);
  }
}

TEST(TargetConnectionLimit, ASlotMayOutliveEveryOtherHolderOfTheLimit) {
  auto limit = makeLimit(1, 1);
  std::weak_ptr<TargetConnectionLimit> weak = limit;
  Slot slot = limit->tryAcquire("a").slot;
  limit.reset();
  EXPECT_FALSE(weak.expired());
  slot.release();
  EXPECT_TRUE(weak.expired());
}

TEST(TargetConnectionLimit, RefusalsAreReportedOncePerIntervalWithTheirNumber) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  TargetConnectionLimit::Limits limits;
  limits.maximumPerUser = 1;
  limits.maximumTotal = 1;
  limits.refusalReportInterval = 10s;
  limits.clock = [&now] { return now; };
  auto limit = std::make_shared<TargetConnectionLimit>(limits);
  Slot held = limit->tryAcquire("a").slot;
  ASSERT_TRUE(held);
  struct Step {
    std::chrono::seconds advance;
    std::uint64_t reported;
  };
  // The first refusal is reported at once; those within the interval wait for the next report,
  // which counts them all.
  const Step steps[] = {{0s, 1}, {1s, 0}, {1s, 0}, {7s, 0}, {1s, 4}, {9s, 0}, {30s, 2}};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    now += steps[i].advance;
    auto admission = limit->tryAcquire(i % 2 == 0 ? "a" : "b");
    EXPECT_FALSE(admission.slot);
    EXPECT_EQ(steps[i].reported, admission.refusalsToReport);
    EXPECT_EQ(1u, admission.maximum);
  }
}

TEST(TargetConnectionLimit, ConcurrentUsersNeverPassTheCaps) {
  auto limit = makeLimit(40, 100);
  std::atomic<bool> overCap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, user = "u" + std::to_string(t % 3)] {
      std::vector<Slot> held;
      for (int round = 0; round < 2000; ++round) {
        if (auto admission = limit->tryAcquire(user); admission.slot) {
          held.push_back(std::move(admission.slot));
        }
        if (limit->openInTotal() > 100 || limit->openFor(user) > 40) overCap = true;
        if (held.size() > 30 || round % 7 == 0) held.clear();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overCap);
  EXPECT_EQ(0u, limit->openInTotal());
}

// Counts the slots of `held` with large socket buffers.
std::size_t largeIn(const std::vector<Slot>& held) {
  std::size_t large = 0;
  for (const auto& slot : held) {
    if (slot.socketBufferBytes() == TargetConnectionLimit::kLargeSocketBufferBytes) ++large;
  }
  return large;
}

TEST(TargetConnectionLimit, FewSlotsGetLargeSocketBuffersAndGiveThemBack) {
  struct Case {
    const char* name;
    std::size_t perUser;
    std::size_t total;
    // Slots taken by users "a" and "b" in turn (a first), and how many of each user's are large.
    std::size_t perUserTaken;
    std::size_t largeOfA;
    std::size_t largeOfB;
  };
  const Case cases[] = {
      {"one in 64 of the per-user cap", 128, 1024, 128, 2, 2},
      {"one in 64 of the total, shared by the users", 1024, 128, 64, 1, 1},
      {"caps under 64: none", 63, 1024, 63, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto limit = makeLimit(c.perUser, c.total);
    std::vector<Slot> a;
    std::vector<Slot> b;
    for (std::size_t i = 0; i < c.perUserTaken; ++i) {
      for (auto* held : {&a, &b}) {
        auto admission = limit->tryAcquire(held == &a ? "a" : "b");
        ASSERT_TRUE(admission.slot);
        held->push_back(std::move(admission.slot));
      }
    }
    EXPECT_EQ(c.largeOfA, largeIn(a));
    EXPECT_EQ(c.largeOfB, largeIn(b));
    // The early slots are the large ones; one given back goes to the next slot taken.
    if (c.largeOfA > 0) {
      EXPECT_EQ(TargetConnectionLimit::kLargeSocketBufferBytes, a.front().socketBufferBytes());
      a.front().release();
      a.erase(a.begin());
      auto admission = limit->tryAcquire("a");
      ASSERT_TRUE(admission.slot);
      EXPECT_EQ(TargetConnectionLimit::kLargeSocketBufferBytes, admission.slot.socketBufferBytes());
    }
  }
}

TEST(TargetConnectionLimit, TheSocketBuffersOfAFullCapStayUnder64KiBEach) {
  // What one user, or all users, can make the kernel hold: every slot of the cap taken.
  for (const std::size_t cap : {16u, 64u, 100u, 389u, 2048u, 16384u}) {
    SCOPED_TRACE(cap);
    for (const bool perUser : {true, false}) {
      auto limit = perUser ? makeLimit(cap, cap * 4) : makeLimit(cap, cap);
      std::vector<Slot> held;
      std::uint64_t sum = 0;
      for (std::size_t i = 0; i < cap; ++i) {
        auto admission = limit->tryAcquire(perUser ? "a" : std::to_string(i % 7));
        ASSERT_TRUE(admission.slot);
        sum += admission.slot.socketBufferBytes();
        held.push_back(std::move(admission.slot));
      }
      EXPECT_LE(sum, std::uint64_t{cap} * 64 * 1024);
    }
  }
}

TEST(TargetConnectionLimit, TheDaemonsFiguresFollowItsOpenFileLimit) {
  struct Case {
    std::uint64_t openFiles;
    std::size_t total;
    std::size_t perUser;
  };
  const Case cases[] = {
      // Not known: the fixed defaults.
      {0, TargetConnectionLimit::kDefaultMaximumTotal,
       TargetConnectionLimit::kDefaultMaximumPerUser},
      {20, 10, 10},    // the floor, cut to the total
      {64, 32, 16},    // the floor
      {256, 128, 32},  // too small for the reserve: half, and a quarter of that per user
      {1024, 512, 128},
      {1100, 550, 137},
      {3100, 1557, 389},    // three quarters of 3100 - 1024
      {12000, 8232, 2048},  // a quarter would be more than two exchanges' worth
      {65536, 48384, 2048},
      {1048576, 785664, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.openFiles);
    const auto limits = TargetConnectionLimit::Limits::forOpenFileLimit(c.openFiles);
    EXPECT_EQ(c.total, limits.maximumTotal);
    EXPECT_EQ(c.perUser, limits.maximumPerUser);
    // One user never holds more than a quarter of the total, above the floor.
    if (c.openFiles != 0 && limits.maximumTotal >= 4 * TargetConnectionLimit::kMinimumPerUser) {
      EXPECT_LE(limits.maximumPerUser * 4, limits.maximumTotal);
    }
    // A client's full exchange of 1,024 extensions fits whenever the descriptors allow it.
    if (c.openFiles == 0 || c.openFiles > 2 * TargetConnectionLimit::kReservedDescriptors) {
      EXPECT_GE(limits.maximumTotal, 1024u);
    }
  }
}

}  // namespace
}  // namespace zrb::core
