#pragma once
// Parses IPv4 and IPv6 address literals exactly as inet_pton(3) (and inet_aton(3)) do (AF_INET: four decimal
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
  // True and `out` (4 bytes, network order) filled when inet_aton(3) reads `text` as an IPv4
  // address: one to four parts in C notation (decimal, 0-octal, 0x-hex), the last one filling
  // the remaining bytes ("127.1" is 127.0.0.1), optionally followed by white space and anything.
  // The system resolver takes these spellings as addresses too.
  static bool parseIPv4Loose(std::string_view text, unsigned char* out);
};

}  // namespace quarn::secureio
