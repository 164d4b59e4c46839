/*
 * Tests how a host-and-port access rule decides whether it matches a target. Each case builds a
 * rule from a pattern and a port list and calls match. The cases cover DNS names compared without
 * case and with one optional trailing dot, leading "*." wildcards, address literals compared by
 * value, CIDR ranges, and the line between names and addresses, including targets the resolver
 * reads as addresses. Further cases cover malformed patterns, the port list, and the getters that
 * return what the rule was built from.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/secureio/CorvathAccessRule.h"

namespace quarn::secureio {
namespace {

// One row: a rule pattern, a target host and the expected match result.
struct Case {
  std::string pattern;
  std::string target;
  bool matches;
};

// Every case uses port 443 against a rule for port 443, so only the host decides.
void expectHostCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE("pattern '" + c.pattern + "', target '" + c.target + "'");
    // A new rule is built per case, so no case depends on another.
    const auto rule = CorvathAccessRule::createCorvathAccessRule(c.pattern, {443});
    EXPECT_EQ(rule->match(c.target, 443), c.matches);
  }
}

TEST(CorvathAccessRuleTest, DnsNamesCompareWithoutCaseAndOneTrailingDot) {
  // Only a single trailing dot is dropped: "example.com.." fails. A pattern never matches a parent
  // or a child domain, and an empty target matches nothing.
  expectHostCases({
      {"example.com", "example.com", true},
      {"example.com", "EXAMPLE.Com", true},
      {"Example.COM", "example.com", true},
      {"example.com", "example.com.", true},
      {"example.com.", "example.com", true},
      {"example.com.", "example.com.", true},
      {"example.com", "example.com..", false},
      {"example.com", "www.example.com", false},
      {"www.example.com", "example.com", false},
      {"example.com", "example.co", false},
      {"example.com", "", false},
      {"intranet", "intranet", true},
      {"my_host-1.corp", "MY_HOST-1.corp", true},
      // Bytes that would cut or change the name on its way to the resolver never match.
      {"example.com", std::string("example.com\0.evil", 17), false},
      {"example.com", "example.com ", false},
  });
}

TEST(CorvathAccessRuleTest, WildcardsMatchSubdomainsOnly) {
  // A bare "*" matches every target, addresses included. "*.example.com" needs at least one
  // non-empty label in front and never matches the apex domain itself.
  expectHostCases({
      {"*", "anything.example", true},
      {"*", "10.1.2.3", true},
      {"*", "::1", true},
      {"*.example.com", "www.example.com", true},
      {"*.example.com", "a.b.example.com", true},
      {"*.example.com", "WWW.EXAMPLE.COM.", true},
      {"*.example.com.", "www.example.com", true},
      {"*.example.com", "example.com", false},
      {"*.example.com", "example.com.", false},
      {"*.example.com", ".example.com", false},
      {"*.example.com", "..example.com", false},
      {"*.example.com", "wwwexample.com", false},
      {"*.example.com", "www.example.com.evil", false},
      {"*.example.com", "a b.example.com", false},
      // Only a leading "*." is a wildcard.
      {"www.*.com", "www.example.com", false},
      {"a*.com", "abc.com", false},
      {"**", "example.com", false},
  });
}

TEST(CorvathAccessRuleTest, AddressLiteralsMatchInAnySpelling) {
  expectHostCases({
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "10.1.2.4", false},
      {"10.1.2.3", "::ffff:10.1.2.3", true},
      {"10.1.2.3", "::FFFF:0a01:0203", true},
      {"::ffff:10.1.2.3", "10.1.2.3", true},
      {"fd00::1", "fd00::1", true},
      {"fd00::1", "FD00::0001", true},
      {"fd00::1", "fd00:0:0:0:0:0:0:1", true},
      {"fd00:0000::1", "fd00::1", true},
      {"fd00::1", "fd00::2", false},
      {"::1", "0:0:0:0:0:0:0:1", true},
      {"::1", "127.0.0.1", false},
      {"127.0.0.1", "::1", false},
      // Not inet_pton forms: no brackets, zones, short or octal IPv4.
      {"fd00::1", "[fd00::1]", false},
      {"fe80::1", "fe80::1%eth0", false},
      {"127.0.0.1", "127.1", false},
      {"10.0.0.1", "010.0.0.1", false},
      {"10.0.0.1", "0x0a.0.0.1", false},
  });
}

TEST(CorvathAccessRuleTest, CidrRangesMatchAddressesInside) {
  expectHostCases({
      {"10.0.0.0/8", "10.255.1.2", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.0.0.0/8", "::ffff:10.9.9.9", true},
      {"10.1.2.3/8", "10.200.0.1", true},  // host bits of the pattern are ignored
      {"192.168.1.7/32", "192.168.1.7", true},
      {"192.168.1.7/32", "192.168.1.8", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "::ffff:203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe00::1", false},
      {"fd00::/8", "10.0.0.1", false},
      {"2001:db8::/32", "2001:DB8:0:0:1::1", true},
      {"2001:db8::1/128", "2001:db8::1", true},
      {"2001:db8::1/128", "2001:db8::2", false},
      {"2001:db8::/127", "2001:db8::1", true},
      {"2001:db8::/127", "2001:db8::2", false},
      {"::/0", "2001:db8::1", true},
      {"::/0", "::1", true},
      {"::/0", "10.0.0.1", false},
      {"::/0", "::ffff:10.0.0.1", false},
      {"::ffff:10.0.0.0/104", "10.3.3.3", true},
      {"::ffff:10.0.0.0/104", "11.3.3.3", false},
      {"::ffff:0:0/96", "198.51.100.1", true},
      // Malformed ranges match nothing.
      {"10.0.0.0/33", "10.0.0.1", false},
      {"10.0.0.0/", "10.0.0.1", false},
      {"10.0.0.0/-1", "10.0.0.1", false},
      {"10.0.0.0/8/8", "10.0.0.1", false},
      {"fd00::/129", "fd00::1", false},
      {"example.com/8", "example.com", false},
  });
}

TEST(CorvathAccessRuleTest, NamesNeverMatchAddressPatternsNorAddressesNamePatterns) {
  // Whether a pattern is an address is decided by its own form, and a name pattern never matches
  // an address target, even where the address's text ends in the wildcard's suffix.
  expectHostCases({
      {"10.0.0.0/8", "ten.example", false},
      {"10.1.2.3", "10.1.2.3.", false},
      {"10.1.2.3", "10.1.2.3.nip.io", false},
      {"fd00::1", "fd00--1.example", false},
      // "1.2.3.4." is no inet_pton address, so it is a name; the target without the dot is the
      // address, which it must not match.
      {"1.2.3.4.", "1.2.3.4", false},
      {"1.2.3.4.", "1.2.3.4.", true},
      {"*.4", "1.2.3.4", false},
      {"*.4", "host.4", true},
      {"*.0.0.1", "127.0.0.1", false},
      {"*.example.com", "::ffff:1.2.3.4", false},
  });
}

// The system resolver reads short, octal and hex IPv4 spellings (what inet_aton takes) as
// addresses, so such a target is an address to whatever pattern it is held against.
TEST(CorvathAccessRuleTest, TargetsTheResolverReadsAsAddressesMatchNoNamePattern) {
  // Each loose IPv4 spelling here, whether short, octal or hex, is refused by a name wildcard and
  // by an identical pattern. The counter-cases show that a trailing dot, a bad digit or five parts
  // keep the text a name.
  expectHostCases({
      {"*.1", "127.1", false},
      {"*.1", "10.1", false},
      {"*.1", "0x7f.1", false},
      {"*.0.1", "127.0.1", false},
      {"*.0.0.1", "0x7f.0.0.1", false},
      {"*.0.0.1", "0177.0.0.1", false},
      {"*.0x1", "127.0.0.0x1", false},
      {"*.0x1", "127.0x1", false},
      {"*.01", "127.01", false},
      {"*.1", "4294967295.1", true},  // no address (the first part is too large): a name
      {"127.1", "127.1", false},
      {"0x7f.0.0.1", "0x7f.0.0.1", false},
      {"017700000001", "017700000001", false},
      // Spellings inet_aton refuses stay names.
      {"*.1", "127.1.", true},
      {"*.1", "host.1", true},
      {"*.1", "08.1", true},
      {"*.1", "0x.1", true},
      {"*.1", "1.2.3.4.1", true},
      {"*.0x1", "host.0x1", true},
      {"127.1", "127.1.", true},
      {"*.1a", "0x1.1a", true},
  });
}

TEST(CorvathAccessRuleTest, OddPatternsMatchNothing) {
  // Covers empty and dot-only names, empty labels, a bare "*." wildcard, spaces, a port suffix,
  // brackets, a zone and non-ASCII bytes.
  for (const std::string pattern : {"", ".", "..", "*.", "*..com", "a..b", "exa mple.com",
                                    "host:80", "[::1]", "fe80::1%eth0", "\xc3\xa9.example"}) {
    SCOPED_TRACE("pattern '" + pattern + "'");
    // Port list {0} matches any port (see the port test), so only the host decides here.
    const auto rule = CorvathAccessRule::createCorvathAccessRule(pattern, {0});
    // A malformed pattern is still kept as given and is not rejected at creation.
    EXPECT_EQ(rule->getHost(), pattern);
    // Not even the pattern's own text matches it.
    for (const std::string& target : {pattern, std::string("example.com"), std::string("::1")}) {
      EXPECT_FALSE(rule->match(target, 80)) << "target '" << target << "'";
    }
  }
}

TEST(CorvathAccessRuleTest, PortListsDecideThePort) {
  struct PortCase {
    std::vector<std::uint16_t> ports;
    std::uint16_t port;
    bool matches;
  };
  // 0 in the list matches every port; an empty list matches none. A target port of 0 does not
  // match a list holding only 1, and duplicates are harmless.
  const std::vector<PortCase> cases = {
      {{0}, 1, true},        {{0}, 65535, true},       {{80, 0}, 22, true},  {{80, 443}, 443, true},
      {{443, 80}, 80, true}, {{80, 443}, 8080, false}, {{80, 80}, 80, true}, {{}, 80, false},
      {{}, 0, false},        {{65535}, 65535, true},   {{1}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("port " + std::to_string(c.port) + " against " + std::to_string(c.ports.size()) +
                 " ports");
    const auto rule = CorvathAccessRule::createCorvathAccessRule("example.com", c.ports);
    EXPECT_EQ(rule->match("example.com", c.port), c.matches);
    // The port never rescues a host that does not match.
    EXPECT_FALSE(rule->match("other.example", c.port));
  }
}

// The getters give the inputs back unchanged: the host keeps its case and trailing dot, and the
// ports keep their order, duplicates and the 0 entry.
TEST(CorvathAccessRuleTest, GivesBackWhatItWasMadeFrom) {
  const std::vector<std::uint16_t> ports = {443, 80, 443, 0};
  const auto rule = CorvathAccessRule::createCorvathAccessRule("WWW.Example.COM.", ports);
  EXPECT_EQ(rule->getHost(), "WWW.Example.COM.");
  EXPECT_EQ(rule->getPorts(), ports);
}

}  // namespace
}  // namespace quarn::secureio
