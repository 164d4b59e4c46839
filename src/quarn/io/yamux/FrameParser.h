#pragma once
// Layer-internal: the yamux (version 0) wire format read as a pure codec. Bytes go in, in pieces
// of any size; frame headers, payload pieces and payload ends come out, in wire order; a header
// that no yamux peer may send comes out as an error value. No locks, sockets or streams: the
// session decides what a frame means.

#include <cstddef>
#include <cstdint>

#include "quarn/io/yamux/Frame.h"

namespace quarn::io::yamux {

enum class ParseError { kNone, kUnsupportedVersion, kUnknownType };

// The text that names the error in logs.
const char* describe(ParseError error) noexcept;

// What the parser finds. A receiver that returns false stops the parsing (it has ended).
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // A valid header. For a data frame, its payload follows (as payload pieces, then the end).
  virtual bool onFrame(const Header& header) = 0;
  virtual void onPayload(const unsigned char* data, std::size_t size) = 0;
  // The end of a data frame's payload; also follows a data frame of length 0.
  virtual bool onPayloadEnd() = 0;
};

class FrameParser {
 public:
  struct Result {
    std::size_t consumed = 0;
    ParseError error = ParseError::kNone;  // once set, every later call gives it again
    bool stopped = false;                  // the sink stopped the parsing
  };

  Result parse(const unsigned char* data, std::size_t size, FrameSink& sink);

  // True while a frame header or payload is half read.
  bool isMidFrame() const noexcept { return headerHave_ > 0 || inPayload_; }

 private:
  unsigned char header_[kHeaderSize] = {};
  std::size_t headerHave_ = 0;
  std::uint32_t payloadLeft_ = 0;
  bool inPayload_ = false;
  ParseError error_ = ParseError::kNone;
};

}  // namespace quarn::io::yamux
