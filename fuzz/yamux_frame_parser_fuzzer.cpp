// Feeds arbitrary bytes, in pieces whose sizes the input also chooses, to the yamux frame
// parser. Every payload must come out at the length its header announced, every byte must be
// taken until an error, and an error must stay. Build with -fsanitize=fuzzer and link quarn_net.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "quarn/io/yamux/FrameParser.h"

namespace {

using namespace quarn::io;

void check(bool condition) {
  if (!condition) std::abort();
}

class Checker final : public yamux::FrameSink {
 public:
  bool onFrame(const yamux::Header& header) override {
    check(!inPayload_);
    check(header.version == yamux::kVersion && header.type <= yamux::kGoAway);
    if (header.type == yamux::kData) {
      inPayload_ = true;
      announced_ = header.length;
      received_ = 0;
    }
    return true;
  }
  void onPayload(const unsigned char* data, std::size_t size) override {
    check(inPayload_ && size > 0 && data != nullptr);
    received_ += size;
    check(received_ <= announced_);
  }
  bool onPayloadEnd() override {
    check(inPayload_ && received_ == announced_);
    inPayload_ = false;
    return true;
  }

 private:
  bool inPayload_ = false;
  std::uint64_t announced_ = 0;
  std::uint64_t received_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the piece size (1 to 256 bytes).
  const std::size_t piece = std::size_t{data[0]} + 1;
  ++data;
  --size;
  yamux::FrameParser parser;
  Checker checker;
  bool failed = false;
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t length = piece < size - at ? piece : size - at;
    const auto result = parser.parse(data + at, length, checker);
    check(!result.stopped);
    if (failed) check(result.error != yamux::ParseError::kNone && result.consumed == 0);
    if (result.error == yamux::ParseError::kNone) {
      check(result.consumed == length);
    } else {
      check(result.consumed <= length);
      failed = true;
    }
  }
  return 0;
}
