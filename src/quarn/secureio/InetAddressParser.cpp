/*
 * Turns address text into bytes in network order with hand-written scanners: parseIPv4 takes
 * strict dotted decimal, parseIPv4Loose takes one to four parts in C notation, and parseIPv6 takes
 * colon groups with at most one "::" and may hand a trailing dotted part to parseIPv4. Each
 * scanner builds its result in a local buffer and copies it to `out` only when it succeeds, so
 * `out` is untouched whenever false is returned. No state is kept between calls.
 */
#include "quarn/secureio/InetAddressParser.h"

#include <cstdint>
#include <cstring>

namespace quarn::secureio {

namespace {

constexpr std::size_t kIPv4Bytes = 4;
constexpr std::size_t kIPv6Bytes = 16;

// Gives a hex digit's value in either case, or -1; the loose IPv4 scanner also uses it for decimal
// and octal digits and stops at any value at or above the base.
int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool InetAddressParser::parseIPv4(std::string_view text, unsigned char* out) {
  unsigned char parts[kIPv4Bytes] = {};
  std::size_t part = 0;
  unsigned value = 0;
  bool sawDigit = false;
  std::size_t partsSeen = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      // A part may be "0" but may not start with 0 otherwise.
      if (sawDigit && value == 0) return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 255) return false;
      parts[part] = static_cast<unsigned char>(value);
      if (!sawDigit) {
        if (++partsSeen > kIPv4Bytes) return false;
        sawDigit = true;
      }
    } else if (c == '.' && sawDigit) {
      if (partsSeen == kIPv4Bytes) return false;
      ++part;
      value = 0;
      sawDigit = false;
    } else {
      return false;
    }
  }
  if (partsSeen < kIPv4Bytes || !sawDigit) return false;
  std::memcpy(out, parts, kIPv4Bytes);
  return true;
}

bool InetAddressParser::parseIPv4Loose(std::string_view text, unsigned char* out) {
  constexpr std::uint64_t kMaxValue = 0xffffffffu;
  // The largest last part after 1, 2, 3 or 4 parts.
  constexpr std::uint64_t kMaxLast[kIPv4Bytes] = {0xffffffffu, 0xffffffu, 0xffffu, 0xffu};
  unsigned char leading[kIPv4Bytes] = {};
  std::size_t partsBefore = 0;
  std::size_t i = 0;
  std::uint64_t value = 0;
  for (;;) {
    // A part is a C number: it starts with a digit; "0x" then hex digits, "0" then octal.
    if (i == text.size() || text[i] < '0' || text[i] > '9') return false;
    unsigned base = 10;
    // A lone "0" reads as octal zero; "0x" counts as a hex prefix only when a hex digit follows,
    // so "0x" alone parses the 0 and then stops at the 'x'.
    if (text[i] == '0') {
      base = 8;
      if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
          hexDigitValue(text[i + 2]) >= 0) {
        base = 16;
        i += 2;
      }
    }
    value = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
      const int digit = hexDigitValue(text[i]);
      if (digit < 0 || static_cast<unsigned>(digit) >= base) break;
      value = value * base + static_cast<unsigned>(digit);
      if (value > kMaxValue) {
        overflow = true;
        value = kMaxValue + 1;  // keeps the product small; the text is refused anyway
      }
    }
    if (overflow) return false;
    if (i == text.size() || text[i] != '.') break;
    // Leading parts are single bytes, and at most three may come before the last, so both
    // "1.2.3.4.5" and "256.1" fail here.
    if (partsBefore == kIPv4Bytes - 1 || value > 0xff) return false;
    leading[partsBefore++] = static_cast<unsigned char>(value);
    ++i;
  }
  if (i < text.size()) {
    const char c = text[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') return false;
  }
  if (value > kMaxLast[partsBefore]) return false;
  for (std::size_t b = 0; b < partsBefore; ++b) out[b] = leading[b];
  // The last value fills the remaining bytes from the end: "127.1" gives leading 127 and value 1,
  // so out is 127, 0, 0, 1; "0x7f000001" alone gives the same bytes.
  for (std::size_t b = kIPv4Bytes; b > partsBefore; --b) {
    out[b - 1] = static_cast<unsigned char>(value & 0xff);
    value >>= 8;
  }
  return true;
}

bool InetAddressParser::parseIPv6(std::string_view text, unsigned char* out) {
  unsigned char bytes[kIPv6Bytes] = {};
  std::size_t used = 0;
  // Where "::" stood, as a byte offset; kIPv6Bytes + 1 while there was none.
  constexpr std::size_t kNoGap = kIPv6Bytes + 1;
  std::size_t gap = kNoGap;

  std::size_t i = 0;
  if (text.empty()) return false;
  // A leading ':' must be the start of "::".
  if (text[0] == ':') {
    if (text.size() < 2 || text[1] != ':') return false;
    i = 1;
  }
  std::size_t tokenStart = i;
  std::size_t digits = 0;
  unsigned value = 0;
  while (i < text.size()) {
    const char c = text[i++];
    const int digit = hexDigitValue(c);
    if (digit >= 0) {
      if (digits == 4) return false;
      value = (value << 4) | static_cast<unsigned>(digit);
      ++digits;
      continue;
    }
    if (c == ':') {
      tokenStart = i;
      if (digits == 0) {
        if (gap != kNoGap) return false;
        gap = used;
        continue;
      }
      if (i == text.size()) return false;
      if (used + 2 > kIPv6Bytes) return false;
      bytes[used++] = static_cast<unsigned char>((value >> 8) & 0xff);
      bytes[used++] = static_cast<unsigned char>(value & 0xff);
      digits = 0;
      value = 0;
      continue;
    }
    // An IPv4 part ends the text: it is the rest from the start of the current group.
    if (c == '.' && used + kIPv4Bytes <= kIPv6Bytes &&
        parseIPv4(text.substr(tokenStart), bytes + used)) {
      used += kIPv4Bytes;
      digits = 0;
      i = text.size();
      break;
    }
    return false;
  }
  if (digits > 0) {
    if (used + 2 > kIPv6Bytes) return false;
    bytes[used++] = static_cast<unsigned char>((value >> 8) & 0xff);
    bytes[used++] = static_cast<unsigned char>(value & 0xff);
  }
  // Expansion: in "1::2" used is 4 and gap is 2, so the 2 bytes after the gap move to offsets
  // 14-15 and offsets 2-13 are zeroed.
  if (gap != kNoGap) {
    // "::" must stand for at least one group.
    if (used == kIPv6Bytes) return false;
    const std::size_t tail = used - gap;
    std::memmove(bytes + kIPv6Bytes - tail, bytes + gap, tail);
    std::memset(bytes + gap, 0, kIPv6Bytes - tail - gap);
    used = kIPv6Bytes;
  }
  if (used != kIPv6Bytes) return false;
  std::memcpy(out, bytes, kIPv6Bytes);
  return true;
}

}  // namespace quarn::secureio
