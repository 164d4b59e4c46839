#pragma once
// Address literals compared by value rather than by text: "127.1", "0x7f.0.0.1", "::0:1" and
// "0:0:0:0:0:0:0:1" name the addresses that "127.0.0.1" and "::1" name. IPv4 is read in every
// form the system's resolver accepts for a literal (inet_aton: one to four parts, decimal, octal
// or hexadecimal), IPv6 as inet_pton reads it (any case). Stateless; any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zrb::core {

class AddressValue {
 public:
  // Parses `text`; empty when it is not an address literal (a host name).
  static std::optional<AddressValue> parse(std::string_view text);

  // The address as the system writes it (dotted IPv4, compressed lower-case IPv6).
  std::string toText() const;

  // True for the addresses through which a target would reach the gateway's own host: IPv4
  // 127.0.0.0/8 and 0.0.0.0, IPv6 ::1 and ::, and the IPv4-mapped ::ffff:127.0.0.0/104 and
  // ::ffff:0.0.0.0.
  bool isLoopbackOrUnspecified() const;

  // Same address; an IPv4 address equals its IPv4-mapped IPv6 form.
  friend bool operator==(const AddressValue& a, const AddressValue& b) { return a.bytes_ == b.bytes_; }

 private:
  AddressValue() = default;
  // Always the IPv6 form: IPv4 addresses are kept IPv4-mapped.
  std::array<unsigned char, 16> bytes_{};
};

}  // namespace zrb::core
