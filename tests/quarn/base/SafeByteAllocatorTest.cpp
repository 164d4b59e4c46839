#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <regex>
#include <string>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/base/Version.h"

namespace quarn::base {
namespace {

TEST(SafeByteAllocatorTest, SecureWipeZeroesExactlyTheGivenRange) {
  std::array<unsigned char, 32> buffer;
  buffer.fill(0xa5);
  secureWipe(buffer.data() + 4, 24);
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(buffer[i], (i >= 4 && i < 28) ? 0x00 : 0xa5);
  }
  secureWipe(nullptr, 16);
  secureWipe(buffer.data(), 0);
  EXPECT_EQ(buffer[0], 0xa5);
}

TEST(SafeByteAllocatorTest, SecureBytesBehavesLikeAVector) {
  SecureBytes bytes;
  // Enough growth to move the contents through several reallocations (and wipes).
  for (int i = 0; i < 10000; ++i) bytes.push_back(static_cast<unsigned char>(i));
  ASSERT_EQ(bytes.size(), 10000u);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(bytes[i], static_cast<unsigned char>(i));

  const SecureBytes copy = bytes;
  EXPECT_EQ(copy, bytes);
  SecureBytes moved = std::move(bytes);
  EXPECT_EQ(moved, copy);
  moved.resize(3);
  moved.shrink_to_fit();
  EXPECT_EQ(moved, (SecureBytes{0, 1, 2}));

  const std::string text = "password";
  const SecureBytes fromText(text.begin(), text.end());
  EXPECT_TRUE(std::equal(fromText.begin(), fromText.end(), text.begin(), text.end()));
  EXPECT_TRUE(SafeByteAllocator<unsigned char>() == SafeByteAllocator<char>());
}

// The programs print this beside their own version: it names the framework's release and the
// OpenSSL that the process runs with.
TEST(VersionTest, NamesTheReleaseAndTheOpenSSLInUse) {
  const std::string version = Version::getString();
  EXPECT_TRUE(std::regex_match(version, std::regex(R"([0-9]+\.[0-9]+\.[0-9]+ \(OpenSSL .+\))")))
      << version;
  EXPECT_EQ(version, "1.0.0 (" + std::string(OpenSSL_version(OPENSSL_VERSION)) + ")");
}

}  // namespace
}  // namespace quarn::base
