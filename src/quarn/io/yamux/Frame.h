#pragma once
// Layer-internal: the yamux (version 0) frame header and the protocol's constants.
//   version u8 | type u8 | flags u16 | stream id u32 | length u32, all big-endian.
// For data frames `length` payload bytes follow; for window updates it is the window delta, for
// pings the opaque value, for go away the reason code.

#include <cstddef>
#include <cstdint>

namespace quarn::io::yamux {

constexpr std::uint8_t kVersion = 0;
constexpr std::size_t kHeaderSize = 12;
// Receive window of every stream in each direction at its start; only data bytes count.
constexpr std::uint32_t kInitialWindow = 256 * 1024;

enum Type : std::uint8_t { kData = 0, kWindowUpdate = 1, kPing = 2, kGoAway = 3 };

enum Flag : std::uint16_t { kSyn = 1, kAck = 2, kFin = 4, kRst = 8 };

enum GoAwayCode : std::uint32_t { kNormal = 0, kProtocolError = 1, kInternalError = 2 };

struct Header {
  std::uint8_t version = kVersion;
  std::uint8_t type = kData;
  std::uint16_t flags = 0;
  std::uint32_t streamId = 0;
  std::uint32_t length = 0;
};

inline void encodeHeader(const Header& header, unsigned char* out) noexcept {
  out[0] = header.version;
  out[1] = header.type;
  out[2] = static_cast<unsigned char>(header.flags >> 8);
  out[3] = static_cast<unsigned char>(header.flags);
  for (int i = 0; i < 4; ++i) {
    out[4 + i] = static_cast<unsigned char>(header.streamId >> (24 - 8 * i));
    out[8 + i] = static_cast<unsigned char>(header.length >> (24 - 8 * i));
  }
}

inline Header decodeHeader(const unsigned char* in) noexcept {
  Header header;
  header.version = in[0];
  header.type = in[1];
  header.flags = static_cast<std::uint16_t>((in[2] << 8) | in[3]);
  header.streamId = (std::uint32_t{in[4]} << 24) | (std::uint32_t{in[5]} << 16) |
                    (std::uint32_t{in[6]} << 8) | in[7];
  header.length = (std::uint32_t{in[8]} << 24) | (std::uint32_t{in[9]} << 16) |
                  (std::uint32_t{in[10]} << 8) | in[11];
  return header;
}

}  // namespace quarn::io::yamux
