// The counting of live connections: admissions against both caps, connections that end making
// room without being announced, and refusals reported once per interval with their number.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gateway/common/LiveConnectionLimit.h"

namespace zrb::core {
namespace {

using namespace std::chrono_literals;

// One step of a case: admit a connection of `key`, end the connection admitted as number
// `connection` (counting every admission attempt from 0), or move the clock on.
struct Step {
  // The kind decides which other fields a step uses: admit steps read key and the expected
  // admitted, refusedBy and reported; end steps read connection; wait steps read wait.
  enum Kind { kAdmit, kEnd, kWait } kind = kAdmit;
  std::string key;
  bool admitted = true;
  LiveConnectionLimit::Cap refusedBy = LiveConnectionLimit::Cap::kNone;
  // The expected refusalsToReport of the admission. It is 0 for admitted steps and for refusals
  // held back until a later report.
  std::uint64_t reported = 0;
  // An index into the liveness flags. There is one flag per admit step, refused or not, so ending
  // a refused attempt changes no count.
  std::size_t connection = 0;
  std::chrono::seconds wait{0};
};

// Aggregate initialization leaves admitted true, refusedBy kNone and reported 0, so an admitted
// step also expects no refusals to report.
Step admitted(std::string key) { return Step{Step::kAdmit, std::move(key)}; }
Step refused(std::string key, LiveConnectionLimit::Cap by, std::uint64_t reported) {
  return Step{Step::kAdmit, std::move(key), false, by, reported};
}
Step end(std::size_t connection) {
  Step step;
  step.kind = Step::kEnd;
  step.connection = connection;
  return step;
}
Step wait(std::chrono::seconds duration) {
  Step step;
  step.kind = Step::kWait;
  step.wait = duration;
  return step;
}

struct Case {
  const char* name;
  std::size_t perKey;
  std::size_t total;
  std::vector<Step> steps;
  // The expected liveInTotal after the last step. It counts only admitted connections whose flag
  // is still true.
  std::size_t liveAtEnd;
};

constexpr auto kPerKey = LiveConnectionLimit::Cap::kPerKey;
constexpr auto kInTotal = LiveConnectionLimit::Cap::kInTotal;

TEST(LiveConnectionLimitTest, AdmitsWithinBothCapsAndRefusesPastThem) {
  // In the reporting case, the refusal that comes 10s after the first report carries 4: the three
  // held back and itself. The refusal 10s later carries 1.
  const std::vector<Case> cases = {
      {"one key up to its cap",
       2,
       10,
       {admitted("a"), admitted("a"), refused("a", kPerKey, 1), admitted("b")},
       3},
      {"the total across keys",
       5,
       3,
       {admitted("a"), admitted("b"), admitted("c"), refused("d", kInTotal, 1),
        refused("a", kInTotal, 0)},
       3},
      {"the per-key cap is looked at first", 1, 1, {admitted("a"), refused("a", kPerKey, 1)}, 1},
      {"an ended connection makes room for its key",
       2,
       10,
       {admitted("a"), admitted("a"), refused("a", kPerKey, 1), end(0), admitted("a")},
       2},
      {"an ended connection of another key makes room in total",
       5,
       2,
       {admitted("a"), admitted("b"), refused("c", kInTotal, 1), end(1), admitted("c")},
       2},
      {"a refused connection never counts",
       1,
       10,
       {admitted("a"), refused("a", kPerKey, 1), end(1), refused("a", kPerKey, 0), end(0),
        admitted("a")},
       1},
      {"caps of 0 are taken as 1", 0, 0, {admitted("a"), refused("b", kInTotal, 1)}, 1},
      {"refusals are reported once per interval with their number",
       1,
       10,
       {admitted("a"), refused("a", kPerKey, 1), refused("a", kPerKey, 0), refused("a", kPerKey, 0),
        wait(9s), refused("a", kPerKey, 0), wait(1s), refused("a", kPerKey, 4), wait(10s),
        refused("a", kPerKey, 1)},
       1},
      {"refusals by both caps share the report",
       1,
       2,
       {admitted("a"), admitted("b"), refused("a", kPerKey, 1), refused("c", kInTotal, 0),
        wait(10s), refused("c", kInTotal, 2)},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The test drives time itself. The clock starts one hour past its epoch and moves only at wait
    // steps.
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    LiveConnectionLimit::Limits limits;
    limits.maximumPerKey = c.perKey;
    limits.maximumTotal = c.total;
    limits.refusalReportInterval = 10s;
    // The clock captures now by reference, so every wait step is seen by the limit at once.
    limits.clock = [&now] { return now; };
    LiveConnectionLimit limit(limits);
    // One flag per admission attempt, in order. Each connection's liveness predicate reads its own
    // flag.
    std::vector<std::shared_ptr<bool>> alive;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      switch (step.kind) {
        case Step::kAdmit: {
          auto flag = std::make_shared<bool>(true);
          alive.push_back(flag);
          // The limit keeps the predicate and counts the connection while it returns true. Ending
          // a connection therefore needs no call on the limit.
          const auto admission = limit.admit(step.key, [flag] { return *flag; });
          EXPECT_EQ(admission.admitted, step.admitted);
          EXPECT_EQ(admission.refusedBy, step.refusedBy);
          if (step.refusedBy != LiveConnectionLimit::Cap::kNone) {
            // This compares with the limit's own accessors rather than the case's caps, so the
            // case with caps of 0 expects the 1 they are raised to.
            EXPECT_EQ(admission.maximum, step.refusedBy == kPerKey ? limit.maximumPerKey()
                                                                   : limit.maximumTotal());
          }
          EXPECT_EQ(admission.refusalsToReport, step.reported);
          break;
        }
        case Step::kEnd:
          *alive.at(step.connection) = false;
          break;
        case Step::kWait:
          now += step.wait;
          break;
      }
    }
    // This checks that pruning dropped every connection whose flag went false, and that refusals
    // added nothing.
    EXPECT_EQ(limit.liveInTotal(), c.liveAtEnd);
  }
}

TEST(LiveConnectionLimitTest, CountsPerKeyAfterPruning) {
  LiveConnectionLimit::Limits limits;
  limits.maximumPerKey = 4;
  limits.maximumTotal = 8;
  LiveConnectionLimit limit(limits);
  // Only the first connection of "a" can end. The other two predicates stay true for the whole
  // test.
  auto first = std::make_shared<bool>(true);
  ASSERT_TRUE(limit.admit("a", [first] { return *first; }).admitted);
  ASSERT_TRUE(limit.admit("a", [] { return true; }).admitted);
  ASSERT_TRUE(limit.admit("b", [] { return true; }).admitted);
  EXPECT_EQ(limit.liveFor("a"), 2u);
  *first = false;
  // The count falls from 2 to 1 with no end call, because liveFor prunes before it counts. The
  // total likewise falls from 3 to 2, and an unseen key gives 0.
  EXPECT_EQ(limit.liveFor("a"), 1u);
  EXPECT_EQ(limit.liveFor("c"), 0u);
  EXPECT_EQ(limit.liveInTotal(), 2u);
}

}  // namespace
}  // namespace zrb::core
