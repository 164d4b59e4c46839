#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "quarn/base/WipedBuffer.h"

namespace quarn::base {
namespace {

// A reader fills the buffer in steps (resize, then write the new bytes), as the TLS stream
// does while it decrypts: every byte written must survive later growth, also into a new block,
// and shrinking must keep the prefix and the memory.
TEST(WipedBufferTest, GrowthAndShrinkingKeepTheBytesWritten) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;  // resized to each in turn, new bytes written each time
  };
  const std::vector<Case> cases = {
      {"growing from empty in steps", {1, 100, 70000, 300000}},
      {"shrinking then growing again", {5000, 10, 20000}},
      {"the same size again", {4096, 4096}},
      {"to nothing and back", {1000, 0, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WipedBuffer buffer;
    std::vector<unsigned char> expected;
    for (std::size_t step = 0; step < c.sizes.size(); ++step) {
      const std::size_t size = c.sizes[step];
      const std::size_t capacity = buffer.capacity();
      buffer.resize(size);
      ASSERT_EQ(buffer.size(), size);
      EXPECT_GE(buffer.capacity(), size);
      if (size <= capacity) {
        EXPECT_EQ(buffer.capacity(), capacity);  // no new block
      }
      // Only the bytes beyond the kept prefix are written, as a reader does.
      expected.resize(std::min(expected.size(), size));
      for (std::size_t i = expected.size(); i < size; ++i) {
        expected.push_back(static_cast<unsigned char>(i * 7 + step * 31 + 1));
        buffer.data()[i] = expected.back();
      }
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), buffer.data()));
    }
    buffer.release();
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_EQ(buffer.data(), nullptr);
  }
}

}  // namespace
}  // namespace quarn::base
