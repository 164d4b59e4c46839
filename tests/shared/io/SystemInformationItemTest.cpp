#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/io/SystemInformationItem.h"
#include "shared/io/ZRBSystemInformation.h"

namespace zrb::io {
namespace {

TEST(SystemInformationItemTest, NamesAndBits) {
  struct Case {
    std::string name;
    std::uint32_t bit;
  };
  const std::vector<Case> cases = {
      {"LOG", 1},
      {"ZRB_VERSION", 2},
      {"CURRENT_USER_COUNT", 4},
      {"IO_LOG", 8},
      {"ACL_EXPIRATION_TIMEOUT_IN_SECONDS", 16},
      {"ACL_UPDATE_PERIOD_IN_SECONDS", 32},
      {"TOLBE_SIGNING_CERT_EXPIRATION_TIMESTAMP_SECONDS", 64},
      {"KVR_API_LISTENER_CERTIFICATE_EXPIRATION_TIMESTAMP_SECONDS", 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(itemBitFromName(c.name), c.bit);
    EXPECT_EQ(itemNameFromBit(c.bit), c.name);
  }
  for (const std::string other : {"log", "LOG ", "", "IO", "VERSION"}) {
    EXPECT_EQ(itemBitFromName(other), 0u) << other;
  }
  for (const std::uint32_t other : {0u, 3u, 256u, 0x80000000u, 0xffffffffu}) {
    EXPECT_EQ(itemNameFromBit(other), "") << other;
  }
}

TEST(ZRBSystemInformationTest, FlagsAreIndependentOfFields) {
  auto information = std::make_shared<ZRBSystemInformation>();
  EXPECT_EQ(information->getFlags(), 0u);
  EXPECT_EQ(information->getLog(), "");
  EXPECT_EQ(information->getCurrentUserCount(), 0u);
  EXPECT_EQ(information->getSigningCertExpiration().getRawValue(), 0);

  information->setLog("lines");
  information->setCurrentUserCount(3);
  EXPECT_EQ(information->getFlags(), 0u);
  EXPECT_FALSE(information->hasFlag(SystemInformationItem::kLog));

  information->setFlags(6);
  EXPECT_TRUE(information->hasFlag(2));
  EXPECT_TRUE(information->hasFlag(SystemInformationItem::kCurrentUserCount));
  EXPECT_TRUE(information->hasFlag(3)) << "a shared bit is enough";
  EXPECT_FALSE(information->hasFlag(9));

  std::string moved = "1.54.0-f96461e8";
  information->setVersion(std::move(moved));
  EXPECT_EQ(information->getVersion(), "1.54.0-f96461e8");
}

}  // namespace
}  // namespace zrb::io
