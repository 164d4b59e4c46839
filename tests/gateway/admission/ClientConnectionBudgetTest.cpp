// The client connections' share of the descriptors: what the open-file limit leaves after the
// target connections' total and the reserve, at every limit, and the configured total never
// above it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "gateway/admission/ClientConnectionBudget.h"
#include "gateway/extension/TargetConnectionLimit.h"

namespace zrb::core {
namespace {

TEST(ClientConnectionBudgetTest, TakesWhatTheTargetsAndTheReserveLeave) {
  struct Case {
    std::uint64_t openFiles;
    std::size_t budget;
  };
  const Case cases[] = {
      {0, kDefaultClientConnectionBudget},
      {1, 1},
      {4, 1},
      {256, 64},    // targets 128, reserve 64
      {700, 175},   // targets 350, reserve 175
      {1024, 256},  // targets 512, reserve 256
      {3072, 768},  // targets 1536, reserve 768
      {4096, 768},  // targets 2304, reserve 1024
      {1048576, 261888},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.openFiles);
    EXPECT_EQ(clientConnectionBudget(c.openFiles), c.budget);
  }
}

TEST(ClientConnectionBudgetTest, AlwaysLeavesTheTargetsShareAndAReserve) {
  for (std::uint64_t openFiles = 64; openFiles <= (1u << 20); openFiles = openFiles * 3 / 2) {
    SCOPED_TRACE(openFiles);
    const std::uint64_t targets =
        TargetConnectionLimit::Limits::forOpenFileLimit(openFiles).maximumTotal;
    const std::uint64_t clients = clientConnectionBudget(openFiles);
    EXPECT_GE(clients, 1u);
    EXPECT_GE(openFiles - targets - clients, std::min<std::uint64_t>(openFiles / 4, 1024));
  }
}

TEST(ClientConnectionBudgetTest, TheConfiguredTotalNeverExceedsTheBudget) {
  struct Case {
    std::uint64_t openFiles;
    std::optional<std::uint64_t> configured;
    std::size_t total;
  };
  const Case cases[] = {
      {700, std::nullopt, 175},
      {700, 100, 100},
      {700, 5000, 175},
      {0, 5000, kDefaultClientConnectionBudget},
      {0, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.openFiles) + " / " +
                 (c.configured ? std::to_string(*c.configured) : "none"));
    const LiveConnectionLimit::Limits limits = clientConnectionLimits(c.openFiles, c.configured, 7);
    EXPECT_EQ(limits.maximumTotal, c.total);
    EXPECT_EQ(limits.maximumPerKey, 7u);
  }
}

}  // namespace
}  // namespace zrb::core
