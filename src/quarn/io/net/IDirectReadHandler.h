#pragma once
// Layer-internal: a read handler of the platform's own (the multiplexed session's reader) that
// also offers a buffer that grows without zeroing. A byte stream that knows it (the TLS stream)
// reads into that buffer instead of the handler's SecureBytes and leaves the latter untouched;
// its size is then the number of bytes read. Any other stream uses getBuffer() as usual, so the
// handler must take the bytes from whichever buffer is not empty.

#include "quarn/base/WipedBuffer.h"

namespace quarn::io {

class IDirectReadHandler {
 public:
  virtual ~IDirectReadHandler() = default;

  virtual quarn::base::WipedBuffer& getDirectBuffer() = 0;
};

}  // namespace quarn::io
