#pragma once
// Helpers for the network tests: waiting for asynchronous results with a deadline, byte stream
// readers and writers that report through futures, a blocking POSIX socket for raw bytes, and a
// port that refuses connections. Everything here uses loopback and port 0.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/io/net/DNSUtil.h"
#include "quarn/io/net/ErrorCodeUtil.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/io/net/NetError.h"
#include "quarn/io/net/SocketFactory.h"
#include "quarn/io/net/TimerFactory.h"

namespace quarn::io::test {

using Bytes = quarn::base::SecureBytes;

// Every wait in these tests ends by this deadline at the latest.
constexpr std::chrono::seconds kDeadline{20};

// A host name that fails to resolve without a query leaving the machine: its first label is
// longer than the 63 bytes a DNS label can hold, so the resolver library cannot even encode the
// question (a name under ".invalid" would still be sent to the configured name server).
inline const std::string kUnresolvableName = std::string(64, 'x') + ".invalid";

inline Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string toText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Deterministic, position-dependent content, so that reordering or loss shows.
inline Bytes pattern(std::size_t size, unsigned seed = 1) {
  Bytes bytes(size);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<unsigned char>(state >> 16);
  }
  return bytes;
}

// Waits for a future; an expired deadline fails the test and gives nothing.
template <typename T>
std::optional<T> await(std::future<T>& future, std::chrono::milliseconds limit = kDeadline) {
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "asynchronous result not ready within the deadline";
    return std::nullopt;
  }
  return future.get();
}

// A one-shot result that handlers fulfil (later calls are ignored). The setting thread may still
// touch it after the waiting thread woke up, so it must live on the heap with the handler that
// sets it, never on the waiting thread's stack.
template <typename T>
class Outcome {
 public:
  void set(T value) {
    std::call_once(once_, [&] { promise_.set_value(std::move(value)); });
  }
  std::future<T> future() { return promise_.get_future(); }

 private:
  std::once_flag once_;
  std::promise<T> promise_;
};

// The outcome of an outgoing connection: its stream, or null when it failed.
class ConnectOutcome final : public IAsyncSocketConnectionHandler {
 public:
  void socketConnected(const ErrorCode& error,
                       std::shared_ptr<IAsyncTimeoutStream> stream) override {
    outcome_.set(error ? nullptr : std::move(stream));
  }
  std::future<std::shared_ptr<IAsyncTimeoutStream>> future() { return outcome_.future(); }

 private:
  Outcome<std::shared_ptr<IAsyncTimeoutStream>> outcome_;
};

// Writes one buffer; the future gives the result.
class WriteOnce final : public IAsyncWriteHandler {
 public:
  explicit WriteOnce(Bytes bytes) : bytes_(std::move(bytes)) {}
  void writeCompleted(const ErrorCode& error) override { outcome_.set(error); }
  Bytes& getBuffer() override { return bytes_; }
  std::future<ErrorCode> future() { return outcome_.future(); }

 private:
  Bytes bytes_;
  Outcome<ErrorCode> outcome_;
};

inline ErrorCode writeAll(IAsyncStream& stream, Bytes bytes) {
  auto handler = std::make_shared<WriteOnce>(std::move(bytes));
  auto future = handler->future();
  stream.write(handler);
  return await(future).value_or(ErrorCodeUtil::timedOut());
}

// Reads until `want` bytes arrived (0: until the end of the stream) or an error. The result holds
// the bytes and the error that ended the reading (none when `want` was reached).
struct ReadResult {
  Bytes bytes;
  ErrorCode error;
};

class Collector final : public IAsyncReadHandler, public std::enable_shared_from_this<Collector> {
 public:
  Collector(std::shared_ptr<IAsyncStream> stream, std::size_t want, std::size_t chunk = 65536)
      : stream_(std::move(stream)), want_(want), chunk_(chunk) {}
  std::future<ReadResult> start() {
    auto future = outcome_.future();
    next();
    return future;
  }
  void readCompleted(const ErrorCode& error) override {
    if (error) {
      outcome_.set({std::move(result_), error});
      return;
    }
    result_.insert(result_.end(), buffer_.begin(), buffer_.end());
    if (want_ != 0 && result_.size() >= want_) {
      outcome_.set({std::move(result_), {}});
      return;
    }
    next();
  }
  Bytes& getBuffer() override { return buffer_; }

 private:
  void next() {
    const std::size_t max = want_ == 0 ? chunk_ : std::min(chunk_, want_ - result_.size());
    stream_->read(max, shared_from_this());
  }

  const std::shared_ptr<IAsyncStream> stream_;
  const std::size_t want_;
  const std::size_t chunk_;
  Bytes buffer_;
  Bytes result_;
  Outcome<ReadResult> outcome_;
};

inline std::future<ReadResult> collect(const std::shared_ptr<IAsyncStream>& stream,
                                       std::size_t want, std::size_t chunk = 65536) {
  return std::make_shared<Collector>(stream, want, chunk)->start();
}

inline ReadResult readExactly(const std::shared_ptr<IAsyncStream>& stream, std::size_t want) {
  auto future = collect(stream, want);
  return await(future).value_or(ReadResult{{}, ErrorCodeUtil::timedOut()});
}

inline ReadResult readToEnd(const std::shared_ptr<IAsyncStream>& stream) {
  auto future = collect(stream, 0);
  return await(future).value_or(ReadResult{{}, ErrorCodeUtil::timedOut()});
}

// ---- raw sockets
// ---------------------------------------------------------------------------------

// A blocking loopback TCP socket for writing frames by hand; every receive has a time limit.
class RawSocket {
 public:
  // `receiveBufferBytes` (0: the system's) is set before connecting, so that the window the
  // socket offers stays that small.
  explicit RawSocket(std::uint16_t port, int receiveBufferBytes = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBufferBytes > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A send that the peer never takes fails by the deadline instead of hanging the test.
    timeval limit{static_cast<time_t>(kDeadline.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  ~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool isConnected() const { return connected_; }
  int fd() const { return fd_; }

  // Ends the sending side in order (FIN); receiving goes on.
  void endSending() { ::shutdown(fd_, SHUT_WR); }
  // Ends the connection with a reset (RST) instead of an orderly close.
  void reset() {
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd_);
    fd_ = -1;
  }

  bool send(const std::vector<unsigned char>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Exactly `size` bytes, or nothing when the peer closed or the limit passed.
  std::optional<std::vector<unsigned char>> receive(std::size_t size,
                                                    std::chrono::milliseconds limit = kDeadline) {
    std::vector<unsigned char> bytes(size);
    std::size_t have = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (have < size) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd poller{fd_, POLLIN, 0};
      if (::poll(&poller, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      const ssize_t n = ::recv(fd_, bytes.data() + have, size - have, 0);
      if (n <= 0) return std::nullopt;
      have += static_cast<std::size_t>(n);
    }
    return bytes;
  }

  // True when the peer ends the connection (after any bytes still in flight) within the limit.
  bool waitForClose(std::chrono::milliseconds limit = kDeadline) {
    const auto end = std::chrono::steady_clock::now() + limit;
    unsigned char sink[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd poller{fd_, POLLIN, 0};
      if (::poll(&poller, 1, static_cast<int>(left.count())) <= 0) return false;
      const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
      if (n <= 0) return true;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// A loopback port that refuses connections for as long as this lives: bound, never listening.
// Nobody else can take the port meanwhile, and a connect to it cannot meet itself.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  // 0 when no port could be bound.
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace quarn::io::test
