/*
 * Holds a TCP connection's settings as plain fields. Each setter stores its argument as given,
 * with no range check, and returns *this so calls can be chained. The two factories start from the
 * defaults (no limits, system-default flags, system-sized buffers) and set only the limits they
 * name.
 */
#include "quarn/io/net/SocketOptions.h"

namespace quarn::io {

SocketOptions SocketOptions::withReadWriteTimeoutInMillis(std::uint32_t readMilliseconds,
                                                          std::uint32_t writeMilliseconds) {
  SocketOptions options;
  // Chained: both setters act on the same local object, which is then returned by value.
  options.setReadTimeoutInMillis(readMilliseconds).setWriteTimeoutInMillis(writeMilliseconds);
  return options;
}

SocketOptions SocketOptions::withConnectTimeoutInMillis(std::uint32_t milliseconds) {
  SocketOptions options;
  options.setConnectTimeoutInMillis(milliseconds);
  return options;
}

SocketOptions& SocketOptions::setConnectTimeoutInMillis(std::uint32_t milliseconds) {
  // Every uint32 value is accepted as is.
  connectTimeoutMs_ = milliseconds;
  return *this;
}

SocketOptions& SocketOptions::setReadTimeoutInMillis(std::uint32_t milliseconds) {
  readTimeoutMs_ = milliseconds;
  return *this;
}

SocketOptions& SocketOptions::setWriteTimeoutInMillis(std::uint32_t milliseconds) {
  writeTimeoutMs_ = milliseconds;
  return *this;
}

SocketOptions& SocketOptions::setEnableTcpNoDelay(State state) {
  tcpNoDelay_ = state;
  return *this;
}

SocketOptions& SocketOptions::setEnableKeepAlive(State state) {
  keepAlive_ = state;
  return *this;
}

SocketOptions& SocketOptions::setSendBufferSize(std::uint32_t bytes) {
  // Stored unclamped; any clamping happens where the socket option is applied.
  sendBufferBytes_ = bytes;
  return *this;
}

SocketOptions& SocketOptions::setReceiveBufferSize(std::uint32_t bytes) {
  receiveBufferBytes_ = bytes;
  return *this;
}

}  // namespace quarn::io
