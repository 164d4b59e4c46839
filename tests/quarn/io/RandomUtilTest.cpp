#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "quarn/io/RandomUtil.h"

namespace quarn::io {
namespace {

TEST(RandomUtilTest, GeneratesTheRequestedNumberOfFreshBytes) {
  EXPECT_TRUE(RandomUtil::generateRandomBytes(0).empty());
  const base::SecureBytes first = RandomUtil::generateRandomBytes(32);
  const base::SecureBytes second = RandomUtil::generateRandomBytes(32);
  ASSERT_EQ(first.size(), 32u);
  ASSERT_EQ(second.size(), 32u);
  EXPECT_NE(first, second);
}

TEST(RandomUtilTest, FillsTheWholeBuffer) {
  // Each of the 256 byte values shows up in 64 KiB of random bytes with overwhelming
  // probability; a generator that fills only part of the buffer leaves the zeros behind.
  std::vector<unsigned char> buffer(64 * 1024, 0);
  RandomUtil::fillRandom(buffer.data(), buffer.size());
  std::array<bool, 256> seen{};
  for (const unsigned char b : buffer) seen[b] = true;
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool s) { return s; }));
  const auto tail = std::count(buffer.end() - 1024, buffer.end(), 0);
  EXPECT_LT(tail, 64);
  RandomUtil::fillRandom(nullptr, 0);
}

}  // namespace
}  // namespace quarn::io
