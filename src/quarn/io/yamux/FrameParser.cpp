/*
 * Turns yamux bytes that arrive in pieces of any size into calls on a FrameSink. parse keeps its
 * place between calls: either it is filling header_ (headerHave_ bytes so far) or it is passing on
 * the payloadLeft_ bytes that remain of a data frame. Because of this, a header or payload may
 * span any number of calls. An error is stored in error_ and stays. When the sink returns false,
 * parsing stops, and Result.consumed tells the caller where it stopped.
 */
#include "quarn/io/yamux/FrameParser.h"

#include <algorithm>
#include <cstring>

namespace quarn::io::yamux {

const char* describe(ParseError error) noexcept {
  switch (error) {
    case ParseError::kNone:
      return "no error";
    case ParseError::kUnsupportedVersion:
      return "unsupported version";
    case ParseError::kUnknownType:
      return "unknown frame type";
  }
  return "unknown error";
}

FrameParser::Result FrameParser::parse(const unsigned char* data, std::size_t size,
                                       FrameSink& sink) {
  Result result;
  // A stored error ends every later call at once, with nothing consumed.
  if (error_ != ParseError::kNone) {
    result.error = error_;
    return result;
  }
  std::size_t position = 0;
  while (position < size) {
    if (inPayload_) {
      // For example, with 100 payload bytes left and 40 input bytes, all 40 go to the sink and 60
      // stay for the next call.
      const std::size_t take = std::min<std::size_t>(payloadLeft_, size - position);
      if (take > 0) sink.onPayload(data + position, take);
      position += take;
      payloadLeft_ -= static_cast<std::uint32_t>(take);
      if (payloadLeft_ > 0) continue;
      inPayload_ = false;
      if (!sink.onPayloadEnd()) {
        result.stopped = true;
        break;
      }
      continue;
    }
    // A partly filled header takes only the bytes it still lacks, so the next frame's bytes stay
    // in the input.
    const std::size_t take = std::min(kHeaderSize - headerHave_, size - position);
    std::memcpy(header_ + headerHave_, data + position, take);
    headerHave_ += take;
    position += take;
    // All input is used, and the partial header waits in header_ for the next call.
    if (headerHave_ < kHeaderSize) break;
    headerHave_ = 0;
    const Header header = decodeHeader(header_);
    if (header.version != kVersion) {
      error_ = ParseError::kUnsupportedVersion;
    } else if (header.type > kGoAway) {
      error_ = ParseError::kUnknownType;
    }
    if (error_ != ParseError::kNone) {
      result.error = error_;
      break;
    }
    if (!sink.onFrame(header)) {
      result.stopped = true;
      break;
    }
    // Only a data frame's length counts as payload bytes here; other frames pass their length on
    // in the header.
    if (header.type == kData) {
      inPayload_ = true;
      payloadLeft_ = header.length;
      if (payloadLeft_ == 0) {
        inPayload_ = false;
        if (!sink.onPayloadEnd()) {
          result.stopped = true;
          break;
        }
      }
    }
  }
  // On a stop or an error, this counts up to the header or payload end that caused it; the rest of
  // the input remains the caller's.
  result.consumed = position;
  return result;
}

}  // namespace quarn::io::yamux
