#pragma once
// A stream with read and write time limits (a TCP connection). A limit applies to each read or
// write from its start: when it expires, the operation fails with boost::asio::error::timed_out
// and the stream is closed (time limits protect against dead peers, not slow handlers). 0 means
// no limit. A new limit applies to operations started after the change. Any thread.

#include <cstdint>

#include "quarn/io/net/IAsyncStream.h"

namespace quarn::io {

class IAsyncTimeoutStream : public IAsyncStream {
 public:
  virtual void setReadTimeoutInMillis(std::uint32_t milliseconds) = 0;
  virtual void setWriteTimeoutInMillis(std::uint32_t milliseconds) = 0;
  virtual std::uint32_t getReadTimeoutInMillis() const = 0;
  virtual std::uint32_t getWriteTimeoutInMillis() const = 0;
};

}  // namespace quarn::io
