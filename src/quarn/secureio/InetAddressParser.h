#pragma once
// Parses IPv4 and IPv6 address literals exactly as inet_pton(3) does (AF_INET: four decimal
// parts of 0-255 without leading zeros; AF_INET6: RFC 4291 text with at most one "::" and an
// optional trailing IPv4 part), but on a string view and without a library call, because an
// access decision parses its target once per address rule and inet_pton alone would take most
// of the time budget. A test compares both on many inputs. Stateless; any thread.

#include <string_view>

namespace quarn::secureio {

class InetAddressParser {
 public:
  // True and `out` (4 bytes, network order) filled when `text` is an IPv4 literal.
  static bool parseIPv4(std::string_view text, unsigned char* out);
  // True and `out` (16 bytes, network order) filled when `text` is an IPv6 literal.
  static bool parseIPv6(std::string_view text, unsigned char* out);
};

}  // namespace quarn::secureio
