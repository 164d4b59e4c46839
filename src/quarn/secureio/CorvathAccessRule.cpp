#include "quarn/secureio/CorvathAccessRule.h"

#include <algorithm>
#include <cstring>

#include "quarn/secureio/InetAddressParser.h"

namespace quarn::secureio {

namespace {

// An address literal in the form the rule compares: IPv4 (IPv4-mapped IPv6 included) as a
// 32-bit number, IPv6 as two 64-bit halves, both in host order.
struct Address {
  enum class Family : std::uint8_t { kNone, kIPv4, kIPv6 } family = Family::kNone;
  std::uint32_t v4 = 0;
  std::array<std::uint64_t, 2> v6{};
};

std::uint64_t loadBigEndian64(const unsigned char* bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

bool isIPv4Mapped(const unsigned char* bytes) {
  static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(bytes, kPrefix, sizeof kPrefix) == 0;
}

std::uint32_t loadBigEndian32(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

// Whatever inet_pton accepts for the family the text's shape names (a ':' means IPv6).
Address parseAddress(std::string_view text) {
  Address address;
  if (text.find(':') != std::string_view::npos) {
    unsigned char bytes[16];
    if (!InetAddressParser::parseIPv6(text, bytes)) return address;
    if (isIPv4Mapped(bytes)) {
      address.family = Address::Family::kIPv4;
      address.v4 = loadBigEndian32(bytes + 12);
    } else {
      address.family = Address::Family::kIPv6;
      address.v6 = {loadBigEndian64(bytes), loadBigEndian64(bytes + 8)};
    }
    return address;
  }
  unsigned char bytes[4];
  if (!InetAddressParser::parseIPv4(text, bytes)) return address;
  address.family = Address::Family::kIPv4;
  address.v4 = loadBigEndian32(bytes);
  return address;
}

// What the system resolver would take as an IPv4 address rather than a name to look up.
bool isResolverAddress(std::string_view text) {
  unsigned char bytes[4];
  return InetAddressParser::parseIPv4Loose(text, bytes);
}

// Whether a name that ends in `suffix` (after a dot) could be such an address: each of its
// labels would be a part, and parts start with a digit.
bool couldEndAnAddress(std::string_view suffix) {
  bool labelStart = true;
  for (const char c : suffix) {
    if (labelStart && (c < '0' || c > '9')) return false;
    labelStart = c == '.';
  }
  return true;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Letters, digits, '-' and '_' in non-empty labels separated by single dots.
bool isWellFormedName(std::string_view name) {
  if (name.empty()) return false;
  bool labelStart = true;
  for (const char c : name) {
    if (c == '.') {
      if (labelStart) return false;
      labelStart = true;
    } else if (isNameCharacter(c)) {
      labelStart = false;
    } else {
      return false;
    }
  }
  return !labelStart;
}

std::string_view withoutTrailingDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

std::string toLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// `lowerText` is already lower case.
bool equalsIgnoringCase(std::string_view text, std::string_view lowerText) {
  if (text.size() != lowerText.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != lowerText[i]) return false;
  }
  return true;
}

// A CIDR prefix length: one to three decimal digits, at most `max`; -1 otherwise.
int parsePrefixLength(std::string_view text, int max) {
  if (text.empty() || text.size() > 3) return -1;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= max ? value : -1;
}

std::uint32_t mask32(int prefix) { return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix); }

std::uint64_t mask64(int prefix) {
  if (prefix <= 0) return 0;
  if (prefix >= 64) return ~std::uint64_t{0};
  return ~std::uint64_t{0} << (64 - prefix);
}

}  // namespace

std::shared_ptr<CorvathAccessRule> CorvathAccessRule::createCorvathAccessRule(
    const std::string& host, const std::vector<std::uint16_t>& ports) {
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<CorvathAccessRule>(new CorvathAccessRule(host, ports));
}

CorvathAccessRule::CorvathAccessRule(std::string host, std::vector<std::uint16_t> ports)
    : host_(std::move(host)), ports_(std::move(ports)) {
  allPorts_ = std::find(ports_.begin(), ports_.end(), 0) != ports_.end();
  sortedPorts_ = ports_;
  std::sort(sortedPorts_.begin(), sortedPorts_.end());
  sortedPorts_.erase(std::unique(sortedPorts_.begin(), sortedPorts_.end()), sortedPorts_.end());
  parseHostPattern();
}

void CorvathAccessRule::parseHostPattern() {
  const std::string_view host = host_;
  if (host == "*") {
    kind_ = Kind::kAny;
    return;
  }
  if (host.size() > 2 && host[0] == '*' && host[1] == '.') {
    const std::string_view suffix = withoutTrailingDot(host.substr(2));
    if (!isWellFormedName(suffix)) return;
    kind_ = Kind::kNameSuffix;
    name_ = "." + toLower(suffix);
    suffixCouldEndAnAddress_ = couldEndAnAddress(suffix);
    return;
  }
  const auto slash = host.find('/');
  if (slash != std::string_view::npos) {
    const Address address = parseAddress(host.substr(0, slash));
    const std::string_view prefixText = host.substr(slash + 1);
    if (address.family == Address::Family::kIPv4) {
      // A mapped IPv6 range ("::ffff:10.0.0.0/104") counts its prefix over 128 bits.
      const bool mapped = host.substr(0, slash).find(':') != std::string_view::npos;
      int prefix = parsePrefixLength(prefixText, mapped ? 128 : 32);
      if (prefix < 0) return;
      if (mapped) {
        // Shorter mapped prefixes reach beyond the IPv4-mapped block, into plain IPv6.
        if (prefix < 96) {
          network6_ = {0, std::uint64_t{0xffff} << 32 | address.v4};
          mask6_ = {mask64(prefix), mask64(prefix - 64)};
          network6_[0] &= mask6_[0];
          network6_[1] &= mask6_[1];
          kind_ = Kind::kIPv6;
          return;
        }
        prefix -= 96;
      }
      mask4_ = mask32(prefix);
      network4_ = address.v4 & mask4_;
      kind_ = Kind::kIPv4;
    } else if (address.family == Address::Family::kIPv6) {
      const int prefix = parsePrefixLength(prefixText, 128);
      if (prefix < 0) return;
      mask6_ = {mask64(prefix), mask64(prefix - 64)};
      network6_ = {address.v6[0] & mask6_[0], address.v6[1] & mask6_[1]};
      kind_ = Kind::kIPv6;
    }
    return;
  }
  const Address address = parseAddress(host);
  if (address.family == Address::Family::kIPv4) {
    network4_ = address.v4;
    mask4_ = ~std::uint32_t{0};
    kind_ = Kind::kIPv4;
    return;
  }
  if (address.family == Address::Family::kIPv6) {
    network6_ = address.v6;
    mask6_ = {~std::uint64_t{0}, ~std::uint64_t{0}};
    kind_ = Kind::kIPv6;
    return;
  }
  const std::string_view name = withoutTrailingDot(host);
  if (!isWellFormedName(name)) return;
  kind_ = Kind::kName;
  name_ = toLower(name);
  nameIsAddressText_ = isResolverAddress(name);
}

bool CorvathAccessRule::matchPort(std::uint16_t port) const {
  if (allPorts_) return true;
  return std::binary_search(sortedPorts_.begin(), sortedPorts_.end(), port);
}

bool CorvathAccessRule::matchHost(std::string_view host) const {
  switch (kind_) {
    case Kind::kNothing:
      return false;
    case Kind::kAny:
      return true;
    case Kind::kName: {
      const bool trailingDot = !host.empty() && host.back() == '.';
      if (!equalsIgnoringCase(withoutTrailingDot(host), name_)) return false;
      // Without its dot the target is the address literal that the name's text spells.
      return !nameIsAddressText_ || trailingDot;
    }
    case Kind::kNameSuffix: {
      const std::string_view name = withoutTrailingDot(host);
      if (name.size() <= name_.size()) return false;
      const std::string_view head = name.substr(0, name.size() - name_.size());
      if (!equalsIgnoringCase(name.substr(head.size()), name_) || !isWellFormedName(head)) {
        return false;
      }
      return !suffixCouldEndAnAddress_ || !isResolverAddress(host);
    }
    case Kind::kIPv4: {
      const Address address = parseAddress(host);
      return address.family == Address::Family::kIPv4 && (address.v4 & mask4_) == network4_;
    }
    case Kind::kIPv6: {
      const Address address = parseAddress(host);
      return address.family == Address::Family::kIPv6 &&
             (address.v6[0] & mask6_[0]) == network6_[0] &&
             (address.v6[1] & mask6_[1]) == network6_[1];
    }
  }
  return false;
}

bool CorvathAccessRule::match(std::string_view host, std::uint16_t port) const {
  return matchPort(port) && matchHost(host);
}

}  // namespace quarn::secureio
