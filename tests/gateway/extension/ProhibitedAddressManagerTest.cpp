// The static prohibition: listed texts, every spelling of a loopback or unspecified address,
// and every address that a name resolves to; lookups off the caller's thread.

#include <gtest/gtest.h>

#include <future>

#include "GatewayTestSupport.h"
#include "gateway/extension/AddressValue.h"
#include "gateway/extension/ProhibitedAddressManager.h"
#include "quarn/io/net/IOContextFactory.h"

namespace zrb::core::testing {
namespace {

// Each test gets a fresh single-context setup: the manager and the fake resolver share `context_`,
// so lookups that the manager starts are answered or held by `resolver_` on that context.
class ProhibitedAddressManagerTest : public ::testing::Test {
 protected:
  // Builds a manager that sends every name lookup to the fake resolver. `reachable` fills
  // `reachableLoopbackAddresses`, the loopback exemptions that the later tests check. With the
  // default `{}`, no exemption is in force.
  std::shared_ptr<ProhibitedAddressManager> make(std::vector<std::string> list,
                                                 std::vector<std::string> reachable = {}) {
    ProhibitedAddressManager::Options options;
    options.resolver = resolver_;
    options.reachableLoopbackAddresses = std::move(reachable);
    return std::make_shared<ProhibitedAddressManager>(context_, std::move(list), options);
  }

  std::shared_ptr<quarn::io::IIOContext> context_ = quarn::io::IOContextFactory::createIOContext(1, 0);
  std::shared_ptr<FakeResolver> resolver_ = std::make_shared<FakeResolver>(context_);
};

TEST_F(ProhibitedAddressManagerTest, EverySpellingOfALoopbackOrUnspecifiedAddressIsProhibited) {
  auto manager = make({"127.0.0.1", "::1"});
  // The spellings cover short IPv4 forms (127.1, 127.0.1), hex, octal and single-number forms
  // (2130706433 is 0x7F000001). They also cover other addresses in 127/8, zero-compressed and
  // uncompressed IPv6, upper-case and hex-word IPv4-mapped forms, and the unspecified address in
  // each notation.
  const char* prohibited[] = {
      "127.0.0.1", "127.1", "127.0.1", "0x7f.1", "0x7F000001", "2130706433", "0177.0.0.1",
      "127.255.255.254", "127.0.0.2", "::1", "::0:1", "0:0:0:0:0:0:0:1", "0000::0001",
      "::ffff:127.0.0.1", "::FFFF:127.0.0.1", "::ffff:7f00:1", "::ffff:127.9.9.9", "0.0.0.0",
      "0", "::", "0:0::0", "::ffff:0.0.0.0",
  };
  for (const char* host : prohibited) {
    SCOPED_TRACE(host);
    EXPECT_TRUE(manager->isProhibited(host));
  }
  const char* allowed[] = {"128.0.0.1", "10.0.0.1", "::2", "fe80::1", "::ffff:10.0.0.1",
                           "1.2.3.4"};
  resolver_->set("good.test", {"192.0.2.7", "2001:db8::7"});
  for (const char* host : allowed) {
    SCOPED_TRACE(host);
    EXPECT_FALSE(manager->isProhibited(host));
  }
  // No lookup is left pending, so every text above was judged as a literal without asking the
  // resolver.
  EXPECT_EQ(0u, resolver_->waiting());
}

// Listed entries match before any lookup, and literal entries match any spelling of the same
// address value.
TEST_F(ProhibitedAddressManagerTest, ListedTextsNeedNoLookupAndAreComparedByValue) {
  auto manager = make({"10.1.2.3", "internal.test"});
  // No answer is set for any name: a lookup would fail and answer false.
  EXPECT_TRUE(manager->isProhibited("internal.test"));
  EXPECT_TRUE(manager->isProhibited("10.1.2.3"));
  // In the three-part form the last part fills the low 16 bits: 2*256+3 = 515, so 10.1.515 is
  // 10.1.2.3.
  EXPECT_TRUE(manager->isProhibited("10.1.515"));  // the same address, written short
  EXPECT_TRUE(manager->isProhibited("::ffff:10.1.2.3"));
  EXPECT_FALSE(manager->isProhibited("10.1.2.4"));
}

// One prohibited address is enough, whether it is loopback or a listed literal such as 192.0.2.66.
TEST_F(ProhibitedAddressManagerTest, ANameIsProhibitedWhenAnyOfItsAddressesIs) {
  auto manager = make({"127.0.0.1", "::1", "192.0.2.66"});
  resolver_->set("rebind.test", {"192.0.2.1", "127.0.0.1"});
  resolver_->set("loop6.test", {"0:0:0:0:0:0:0:1"});
  resolver_->set("listed.test", {"192.0.2.5", "192.0.2.66"});
  resolver_->set("clean.test", {"192.0.2.1", "2001:db8::1"});
  for (const char* host : {"rebind.test", "loop6.test", "listed.test"}) {
    SCOPED_TRACE(host);
    const auto screening = manager->screen(host);
    EXPECT_TRUE(screening.prohibited);
    // A prohibited screening carries no addresses, so a caller never gets one of a refused name's
    // addresses to connect to.
    EXPECT_TRUE(screening.addresses.empty());
  }
  const auto clean = manager->screen("clean.test");
  EXPECT_FALSE(clean.prohibited);
  // An allowed name hands back every resolved address, in the resolver's order.
  EXPECT_EQ((std::vector<std::string>{"192.0.2.1", "2001:db8::1"}), clean.addresses);
}

// A failed lookup allows the name rather than refusing it. The failure is kept in `lookupError`
// and logged once, quoting the resolver's message.
TEST_F(ProhibitedAddressManagerTest, ANameThatCannotBeResolvedIsNotProhibitedAndIsLogged) {
  auto manager = make({"127.0.0.1"});
  LogCapture log;
  const auto screening = manager->screen("nowhere.test");
  EXPECT_FALSE(screening.prohibited);
  EXPECT_TRUE(screening.addresses.empty());
  EXPECT_EQ("Cannot resolve host 'nowhere.test': unknown host", screening.lookupError);
  EXPECT_EQ(1u, log.count("Error looking up host nowhere.test in prohibited address check: "
                          "Cannot resolve host 'nowhere.test': unknown host"));
  // Control characters of a client's host text never reach the log as they are.
  manager->screen("evil\n.test");
  // The newline in the host text is logged as the escape `\x0a`.
  EXPECT_EQ(1u, log.count("Error looking up host evil\\x0a.test"));
}

// Entries given to the constructor are kept as given, duplicates included. Adding skips texts
// already present and repeats within the same batch, so "c", "b", "d", "c" adds only "c" and "d".
TEST_F(ProhibitedAddressManagerTest, AddingKeepsOneEntryPerTextInOrder) {
  auto manager = make({"a", "b", "a"});
  manager->addProhibitedAddresses({"c", "b", "d", "c"});
  EXPECT_EQ((std::vector<std::string>{"a", "b", "a", "c", "d"}), manager->getProhibitedAddresses());
  EXPECT_TRUE(manager->isProhibited("d"));
}

TEST_F(ProhibitedAddressManagerTest, ExemptedLoopbackAddressesStayReachableUnlessListed) {
  auto manager = make({"127.0.0.1", "127.0.0.3"}, {"127.0.0.2", "127.0.0.3"});
  EXPECT_FALSE(manager->isProhibited("127.0.0.2"));
  EXPECT_FALSE(manager->isProhibited("127.2"));
  EXPECT_TRUE(manager->isProhibited("127.0.0.3"));  // listed wins over the exemption
  EXPECT_TRUE(manager->isProhibited("127.0.0.4"));
}

// Each exemption entry writes exactly one log line when the manager is built. An entry is honoured
// only if it is a loopback IP literal, not the unspecified address and not equal in value to a
// listed address.
TEST_F(ProhibitedAddressManagerTest, OnlyLoopbackAddressesOffTheListAreExemptedAndEachIsLogged) {
  struct Case {
    const char* entry;
    const char* probe;  // a target that the entry would have to make reachable
    bool reachable;
    const char* line;
  };
  const Case cases[] = {
      {"127.0.0.2", "127.0.0.2", true, "Clients may reach the loopback address 127.0.0.2"},
      {"::ffff:127.0.0.5", "127.0.0.5", true,
       "Clients may reach the loopback address ::ffff:127.0.0.5"},
      {"127.0.0.1", "127.0.0.1", false,
       "The loopback address 127.0.0.1 stays refused: it is a prohibited address"},
      {"127.1", "127.0.0.1", false,
       "The loopback address 127.1 stays refused: it is a prohibited address"},
      {"0:0:0:0:0:0:0:1", "::1", false,
       "The loopback address 0:0:0:0:0:0:0:1 stays refused: it is a prohibited address"},
      {"0.0.0.0", "0.0.0.0", false,
       "The address 0.0.0.0 stays refused: it is the unspecified address"},
      {"::", "::", false, "The address :: stays refused: it is the unspecified address"},
      {"10.0.0.1", "127.0.0.6", false, "Not made reachable: 10.0.0.1 is not a loopback address"},
      {"localhost", "localhost", false, "Not made reachable: localhost is not an IP address"},
  };
  // The "localhost" entry is rejected as a name without any lookup. Its probe stays prohibited
  // because it resolves to the listed 127.0.0.1.
  resolver_->set("localhost", {"127.0.0.1"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    LogCapture log;
    auto manager = make({"127.0.0.1", "::1"}, {c.entry});
    EXPECT_EQ(1u, log.count(c.line));
    EXPECT_EQ(c.reachable ? 1u : 0u, log.count("Clients may reach"));
    // A probe stays prohibited exactly when its entry was refused.
    EXPECT_EQ(!c.reachable, manager->isProhibited(c.probe));
  }
}

// `screenAsync` reports through a callback. The held lookup for slow.test must not delay
// fast.test, and slow.test completes with its set answer once released.
TEST_F(ProhibitedAddressManagerTest, AHangingLookupHoldsNoCallerAndOthersGoOn) {
  auto manager = make({"127.0.0.1"});
  resolver_->hang("slow.test");
  resolver_->set("slow.test", {"192.0.2.9"});
  resolver_->set("fast.test", {"192.0.2.8"});
  std::promise<TargetScreening> slow, fast;
  // The callbacks capture the promises by reference. The test waits on both futures before
  // returning, so the promises outlive the callbacks.
  manager->screenAsync("slow.test", [&](TargetScreening s) { slow.set_value(std::move(s)); });
  manager->screenAsync("fast.test", [&](TargetScreening s) { fast.set_value(std::move(s)); });
  auto fastResult = fast.get_future();
  ASSERT_EQ(std::future_status::ready, fastResult.wait_for(kWait));
  EXPECT_EQ(std::vector<std::string>{"192.0.2.8"}, fastResult.get().addresses);
  // Literals never wait for a lookup.
  EXPECT_TRUE(manager->screenWithoutLookup("10.0.0.1").has_value());
  EXPECT_FALSE(manager->screenWithoutLookup("slow.test").has_value());
  auto slowResult = slow.get_future();
  EXPECT_EQ(std::future_status::timeout, slowResult.wait_for(0ms));
  resolver_->release();
  ASSERT_EQ(std::future_status::ready, slowResult.wait_for(kWait));
  EXPECT_EQ(std::vector<std::string>{"192.0.2.9"}, slowResult.get().addresses);
}

// No resolver is given in the options, so this manager uses the platform resolver.
TEST_F(ProhibitedAddressManagerTest, ThePlatformResolverServesLocalNames) {
  // "localhost" comes from the local hosts file: no query leaves the machine.
  ProhibitedAddressManager manager(context_, {"127.0.0.1", "::1"});
  EXPECT_TRUE(manager.isProhibited("localhost"));
}

TEST(AddressValueTest, ReadsEveryLiteralFormAndNoName) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: not an address
  };
  // 010 is read as octal (8). Mapped IPv4 reduces to plain IPv4, and IPv6 is written compressed
  // and in lower case. Brackets, a zone suffix, trailing text, five parts and names all fail to
  // parse.
  const Case cases[] = {
      {"127.1", "127.0.0.1"},       {"0x7f.1", "127.0.0.1"},  {"010.0.0.1", "8.0.0.1"},
      {"::FFFF:10.0.0.1", "10.0.0.1"}, {"0:0:0:0:0:0:0:1", "::1"}, {"FE80::A", "fe80::a"},
      {"localhost", nullptr},       {"127.0.0.1 x", nullptr}, {"1.2.3.4.5", nullptr},
      {"", nullptr},                {"[::1]", nullptr},       {"::1%lo", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = AddressValue::parse(c.text);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(value.has_value());
    } else {
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(c.canonical, value->toText());
    }
  }
}

}  // namespace
}  // namespace zrb::core::testing
