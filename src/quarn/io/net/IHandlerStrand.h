#pragma once
// Layer-internal (includes Asio): a stream of this layer whose handlers all run on one strand, its
// connection's (see quarn/io/net/ConnectionModel.h).
// Code that must complete an operation of such a stream from outside it (a refusal) posts to
// this strand, so that the stream's handlers still run one at a time.

#include "quarn/io/net/AsioIOContext.h"

namespace quarn::io {

class IHandlerStrand {
 public:
  virtual const AsioIOContext::Strand& getStrand() const noexcept = 0;

 protected:
  ~IHandlerStrand() = default;
};

}  // namespace quarn::io
