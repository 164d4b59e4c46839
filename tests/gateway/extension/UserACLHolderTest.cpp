// The user's entry that decides first messages: an entry of an older ACL, arriving late, never
// replaces one of a newer ACL.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "gateway/extension/UserACLHolder.h"

namespace zrb::core {
namespace {

class Entry final : public acl::IUserACL {
 public:
  bool isAccessAllowed(const std::string&, std::uint16_t) const override { return false; }
};

TEST(UserACLHolderTest, AnEntryOfAnOlderACLNeverReplacesANewerOne) {
  struct Case {
    const char* name;
    std::uint64_t held;  // generation of the entry held
    std::uint64_t arriving;
    bool taken;
  };
  const Case cases[] = {
      {"newer", 3, 4, true},
      {"the same ACL again", 3, 3, true},
      {"older", 3, 2, false},
      {"first after the admission's own", 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto held = std::make_shared<Entry>();
    const auto arriving = std::make_shared<Entry>();
    UserACLHolder holder(std::make_shared<Entry>());
    ASSERT_TRUE(holder.set(held, c.held));
    EXPECT_EQ(c.taken, holder.set(arriving, c.arriving));
    EXPECT_EQ(c.taken ? arriving : held, holder.get());
  }
}

}  // namespace
}  // namespace zrb::core
