#pragma once
// Layer-internal: appends yamux frames to a byte buffer (the frames that wait for the session's
// next write). Not thread-safe: whoever owns the buffer guards it.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/io/yamux/Frame.h"

namespace quarn::io::yamux {

class FrameWriter {
 public:
  // Frames go into `out` from `end` on, and `end` moves past them. The bytes of `out` beyond
  // `end` are a reused buffer's old content: frames overwrite them in place, so a buffer that
  // is used again costs no zeroing of bytes that are overwritten at once (the vector zeroes
  // whatever it grows by). The owner cuts `out` to `end` before handing it on.
  FrameWriter(quarn::base::SecureBytes& out, std::size_t& end) noexcept : out_(out), end_(end) {}

  std::size_t size() const noexcept { return end_; }

  void control(std::uint8_t type, std::uint16_t flags, std::uint32_t streamId,
               std::uint32_t length) {
    encodeHeader({kVersion, type, flags, streamId, length}, extend(kHeaderSize));
  }

  void data(std::uint16_t flags, std::uint32_t streamId, const unsigned char* payload,
            std::uint32_t length) {
    control(kData, flags, streamId, length);
    // Copied with memcpy: a range insert into a vector with a custom allocator copies byte by
    // byte.
    if (length > 0) std::memcpy(extend(length), payload, length);
  }

 private:
  unsigned char* extend(std::size_t bytes) {
    if (out_.size() < end_ + bytes) out_.resize(end_ + bytes);
    unsigned char* at = out_.data() + end_;
    end_ += bytes;
    return at;
  }

  quarn::base::SecureBytes& out_;
  std::size_t& end_;
};

}  // namespace quarn::io::yamux
