/*
 * Turns address literals into one 16-byte form, with IPv4 kept IPv4-mapped, so equality, text
 * output and the loopback test all compare the same bytes.
 */
#include "gateway/extension/AddressValue.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace zrb::core {
namespace {

// The first twelve bytes of an IPv4-mapped IPv6 address, ::ffff:0:0/96.
constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool isMapped(const std::array<unsigned char, 16>& bytes) {
  return std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), bytes.begin());
}

}  // namespace

std::optional<AddressValue> AddressValue::parse(std::string_view text) {
  // The C parsers need a terminated string; an embedded NUL is never an address. inet_aton
  // ignores whatever follows white space, so text with any is left to the resolver.
  if (text.empty() || text.find_first_of(std::string_view("\0 \t\n\v\f\r", 7)) !=
                          std::string_view::npos) {
    return std::nullopt;
  }
  const std::string terminated(text);
  AddressValue value;
  in6_addr v6{};
  if (inet_pton(AF_INET6, terminated.c_str(), &v6) == 1) {
    std::memcpy(value.bytes_.data(), &v6, 16);
    return value;
  }
  in_addr v4{};
  if (inet_aton(terminated.c_str(), &v4) != 0) {
    std::memcpy(value.bytes_.data(), kMappedPrefix, 12);
    std::memcpy(value.bytes_.data() + 12, &v4, 4);
    return value;
  }
  return std::nullopt;
}

std::string AddressValue::toText() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (isMapped(bytes_)) {
    inet_ntop(AF_INET, bytes_.data() + 12, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, bytes_.data(), text, sizeof text);
  }
  return text;
}

bool AddressValue::isLoopbackOrUnspecified() const {
  if (isMapped(bytes_)) {
    const unsigned char* v4 = bytes_.data() + 12;
    const bool unspecified = v4[0] == 0 && v4[1] == 0 && v4[2] == 0 && v4[3] == 0;
    return v4[0] == 127 || unspecified;
  }
  // Native IPv6 counts only when the first fifteen bytes are zero and the last is 0 (::) or 1
  // (::1).
  const bool zeroPrefix = std::all_of(bytes_.begin(), bytes_.end() - 1,
                                      [](unsigned char b) { return b == 0; });
  return zeroPrefix && (bytes_[15] == 0 || bytes_[15] == 1);
}

}  // namespace zrb::core
