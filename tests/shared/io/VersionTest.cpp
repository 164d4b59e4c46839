#include <gtest/gtest.h>

#include <regex>

#include "shared/io/Version.h"

namespace zrb::io {
namespace {

TEST(VersionTest, ReleaseVersionWithTheConfiguredSourceRevision) {
  const std::string version = getVersionString();
  EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+-[0-9a-f]{8}")))
      << version;
  EXPECT_EQ(version, std::string("1.54.0-") + ZRB_EXPECTED_SOURCE_REVISION);
}

}  // namespace
}  // namespace zrb::io
