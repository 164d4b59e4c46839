#pragma once
// Layer-internal: appends yamux frames to a byte buffer (the frames that wait for the session's
// next write). Not thread-safe: whoever owns the buffer guards it.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/io/net/YamuxFrame.h"

namespace quarn::io::yamux {

class FrameWriter {
 public:
  explicit FrameWriter(quarn::base::SecureBytes& out) noexcept : out_(out) {}

  std::size_t size() const noexcept { return out_.size(); }

  void control(std::uint8_t type, std::uint16_t flags, std::uint32_t streamId,
               std::uint32_t length) {
    const std::size_t offset = out_.size();
    out_.resize(offset + kHeaderSize);
    encodeHeader({kVersion, type, flags, streamId, length}, out_.data() + offset);
  }

  void data(std::uint16_t flags, std::uint32_t streamId, const unsigned char* payload,
            std::uint32_t length) {
    control(kData, flags, streamId, length);
    // Resized, then copied with memcpy: a range insert into a vector with a custom allocator
    // copies byte by byte, which cost more than the zeroing that resize does first.
    const std::size_t offset = out_.size();
    out_.resize(offset + length);
    if (length > 0) std::memcpy(out_.data() + offset, payload, length);
  }

 private:
  quarn::base::SecureBytes& out_;
};

}  // namespace quarn::io::yamux
