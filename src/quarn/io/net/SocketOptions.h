#pragma once
// Options of a TCP connection or of the connections a socket server accepts: time limits, two
// socket flags and the sizes of the kernel's send and receive buffers. Plain value type; copy
// freely.

#include <cstdint>

namespace quarn::io {

class SocketOptions {
 public:
  // Setting of a socket flag. kEnabled is 0.
  enum State : std::uint8_t { kEnabled = 0, kDisabled = 1, kSystemDefault = 2 };

  SocketOptions() = default;

  static SocketOptions withReadWriteTimeoutInMillis(std::uint32_t readMilliseconds,
                                                    std::uint32_t writeMilliseconds);
  static SocketOptions withConnectTimeoutInMillis(std::uint32_t milliseconds);

  // 0 means no limit for all three.
  SocketOptions& setConnectTimeoutInMillis(std::uint32_t milliseconds);
  SocketOptions& setReadTimeoutInMillis(std::uint32_t milliseconds);
  SocketOptions& setWriteTimeoutInMillis(std::uint32_t milliseconds);
  SocketOptions& setEnableTcpNoDelay(State state);
  SocketOptions& setEnableKeepAlive(State state);
  // The kernel's buffers for the socket (SO_SNDBUF, SO_RCVBUF), in bytes; 0 (the default) leaves
  // the system's own sizing. Linux doubles the figure for its bookkeeping and caps it at the
  // system's maximum, so a socket given N holds at most 2N bytes in that direction.
  SocketOptions& setSendBufferSize(std::uint32_t bytes);
  SocketOptions& setReceiveBufferSize(std::uint32_t bytes);

  std::uint32_t getConnectTimeoutInMillis() const { return connectTimeoutMs_; }
  std::uint32_t getReadTimeoutInMillis() const { return readTimeoutMs_; }
  std::uint32_t getWriteTimeoutInMillis() const { return writeTimeoutMs_; }
  State getTcpNoDelay() const { return tcpNoDelay_; }
  State getKeepAlive() const { return keepAlive_; }
  std::uint32_t getSendBufferSize() const { return sendBufferBytes_; }
  std::uint32_t getReceiveBufferSize() const { return receiveBufferBytes_; }

 private:
  std::uint32_t connectTimeoutMs_ = 0;
  std::uint32_t readTimeoutMs_ = 0;
  std::uint32_t writeTimeoutMs_ = 0;
  State tcpNoDelay_ = kSystemDefault;
  State keepAlive_ = kSystemDefault;
  std::uint32_t sendBufferBytes_ = 0;
  std::uint32_t receiveBufferBytes_ = 0;
};

}  // namespace quarn::io
