#pragma once
// A host-and-port rule of an access control list: which targets (host as the client wrote it,
// and port) it allows. Immutable once made; shared between threads by shared pointer.
//
// Host pattern, parsed once when the rule is made:
//   "*"               every host;
//   "*.example.com"   every DNS name that ends in ".example.com" (not "example.com" itself);
//   "10.0.0.0/8", "fd00::/8"  address literals inside the range (CIDR);
//   "10.1.2.3", "fd00::1"     the same address in any spelling inet_pton accepts
//                             ("fd00:0:0::1", "FD00::0001", ...);
//   anything else     a DNS name, compared without regard to ASCII case and one trailing dot.
// A name never matches an address pattern, nor an address a name pattern; a target that
// inet_aton reads as an address ("127.1", "0x7f.0.0.1", as the system resolver does) is an
// address, never a name. Names are never resolved. An IPv4-mapped IPv6 literal ("::ffff:10.1.2.3") is the IPv4 address it maps, on
// either side: the connection it leads to goes to that IPv4 address. So "10.0.0.0/8" matches
// "::ffff:10.1.2.3", and "::ffff:10.0.0.0/104" is the range 10.0.0.0/8; other IPv6 ranges
// ("::/0" included) match IPv6 addresses only, and "0.0.0.0/0" every IPv4 address.
// Address literals are taken in the forms inet_pton accepts only: no brackets, no zone index
// ("fe80::1%eth0"), no short or octal IPv4 forms ("127.1", "010.0.0.1").
// A pattern that is none of these (an empty text, "10.0.0.0/33", "a*.com", a name with an empty
// label or a character outside letters, digits, '-' and '_') matches nothing; a DNS name pattern
// likewise matches only targets that are well-formed names.
//
// Ports: a list holding 0 matches every port; otherwise the port must be in the list; an empty
// list matches nothing.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::secureio {

class CorvathAccessRule {
 public:
  // Never raises for odd input: such a rule matches nothing (see above).
  static std::shared_ptr<CorvathAccessRule> createCorvathAccessRule(
      const std::string& host, const std::vector<std::uint16_t>& ports);

  // Exactly what the rule was made from.
  const std::string& getHost() const { return host_; }
  const std::vector<std::uint16_t>& getPorts() const { return ports_; }

  // Whether the rule allows `host` (as the client wrote it) and `port`. Allocates nothing.
  bool match(std::string_view host, std::uint16_t port) const;

 private:
  enum class Kind : std::uint8_t {
    kNothing,
    kAny,
    kName,        // name_: lower case, no trailing dot
    kNameSuffix,  // name_: ".example.com", lower case
    kIPv4,        // network4_/mask4_ (an address is a /32)
    kIPv6,        // network6_/mask6_ (an address is a /128)
  };

  CorvathAccessRule(std::string host, std::vector<std::uint16_t> ports);
  void parseHostPattern();
  bool matchPort(std::uint16_t port) const;
  bool matchHost(std::string_view host) const;

  // Fixed after construction.
  const std::string host_;
  const std::vector<std::uint16_t> ports_;
  bool allPorts_ = false;
  std::vector<std::uint16_t> sortedPorts_;
  Kind kind_ = Kind::kNothing;
  std::string name_;
  // kName: the name is also an address's text as the resolver reads it ("1.2.3.4." or "127.1"
  // as a pattern), so a target spelled so without a trailing dot is that address, not the name.
  bool nameIsAddressText_ = false;
  // kNameSuffix: every label of the suffix starts with a digit, so an address in the
  // resolver's spelling ("127.1" for "*.1") could end in it.
  bool suffixCouldEndAnAddress_ = false;
  std::uint32_t network4_ = 0;
  std::uint32_t mask4_ = 0;
  std::array<std::uint64_t, 2> network6_{};
  std::array<std::uint64_t, 2> mask6_{};
};

}  // namespace quarn::secureio
