#pragma once
// Layer-internal (includes Beast): when to hand a Beast parser the bytes it has not taken yet.
//
// Beast 1.81 asserts (in builds with assertions) that a last chunk ("0\r\n") that opens a
// chunked body is presented again with at least five bytes, and an input that grows one byte
// at a time can present it with four. In a chunked body, fewer than five bytes can never
// complete the message (its end, "0\r\n\r\n", is five bytes that the parser takes together), so
// waiting for five loses nothing.

#include <cstddef>

#include <boost/beast/http/basic_parser.hpp>

namespace quarn::io::proto {

inline constexpr std::size_t kSmallestChunkedEnd = 5;

template <bool isRequest>
bool readyToFeed(const boost::beast::http::basic_parser<isRequest>& parser,
                 std::size_t unconsumed) {
  if (unconsumed == 0) return false;
  return !(parser.is_header_done() && parser.chunked() && unconsumed < kSmallestChunkedEnd);
}

}  // namespace quarn::io::proto
