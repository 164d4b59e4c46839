#include <gtest/gtest.h>

#include "shared/io/Version.h"

namespace zrb::io {
namespace {

TEST(VersionTest, ReleaseVersionWithSourceRevision) {
  EXPECT_EQ(getVersionString(), "1.54.0-f96461e8");
}

}  // namespace
}  // namespace zrb::io
