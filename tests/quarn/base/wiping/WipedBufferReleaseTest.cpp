// A WipedBuffer wipes every block it gives back to the heap: on growth into a larger block, on
// release and on destruction. This program replaces the global allocation functions and looks
// into each freed block for the bytes the buffer held; a test program of its own, because the
// replacement holds for the whole process.

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "quarn/base/WipedBuffer.h"
#include "support/FreedBlockScan.h"

namespace quarn::base {
namespace {

constexpr std::string_view kSecret = "wiped-buffer-secret-7Qk2";

// Writes the secret at the end of what the buffer holds, as a reader decrypting into it would.
void writeSecretAtEnd(WipedBuffer& buffer) {
  std::memcpy(buffer.data() + buffer.size() - kSecret.size(), kSecret.data(), kSecret.size());
}

TEST(WipedBufferReleaseTest, EveryBlockItGivesBackIsWiped) {
  struct Case {
    const char* name;
    void (*run)();
  };
  const std::vector<Case> cases = {
      {"growth into a larger block",
       [] {
         WipedBuffer buffer;
         buffer.resize(64);
         writeSecretAtEnd(buffer);
         buffer.resize(100000);  // the 64-byte block goes back
         std::memset(buffer.data(), 0, buffer.size());
       }},
      {"release", [] {
         WipedBuffer buffer;
         buffer.resize(4096);
         writeSecretAtEnd(buffer);
         buffer.release();
       }},
      {"destruction", [] {
         WipedBuffer buffer;
         buffer.resize(300);
         writeSecretAtEnd(buffer);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const zrb::testing::FreedBlockScan scan({kSecret});
    c.run();
    EXPECT_GE(scan.blocksScanned(), 1);
    EXPECT_EQ(scan.blocksWithMarker(), 0);
  }
}

// The scan finds the secret in a block that was freed without wiping.
TEST(WipedBufferReleaseTest, AnUnwipedBlockIsFound) {
  const zrb::testing::FreedBlockScan scan({kSecret});
  {
    std::vector<char> plain(300, ' ');
    std::memcpy(plain.data() + 100, kSecret.data(), kSecret.size());
    // The compiler must not drop the write to memory that is freed next.
    asm volatile("" : : "r"(plain.data()) : "memory");
  }
  EXPECT_EQ(scan.blocksWithMarker(), 1);
}

}  // namespace
}  // namespace quarn::base
