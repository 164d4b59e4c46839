#pragma once
// A client of the gateway's client endpoint on the platform's client side, for tests: connects
// over TCP, runs the TLS handshake with its key and certificate (the server is checked against a
// given root and host name), starts the multiplexed exchange "zrb" and opens extensions, each
// with its first message (the target). Blocking calls with a deadline each, so a test never
// waits forever.
//
// Ownership: the client owns its connection, stream and exchange; extensions are handed out by
// shared_ptr. The I/O context is the caller's and must outlive the client. Threads: one test
// thread at a time per client; the I/O runs on the context's workers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/core/ICertificate.h"
#include "quarn/core/ISecurityContext.h"
#include "quarn/core/IToken.h"
#include "quarn/io/net/ErrorCode.h"
#include "quarn/io/net/IAsyncSocketConnection.h"
#include "quarn/io/net/IAsyncStream.h"
#include "quarn/io/net/IIOContext.h"
#include "quarn/io/net/IMultiplexExchange.h"
#include "quarn/secureio/tls/ITLSStream.h"

namespace zrb::testclient {

using Deadline = std::chrono::milliseconds;
inline constexpr Deadline kDefaultDeadline = std::chrono::seconds(30);

struct TestClientOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  // The client's identity; null: the client presents no certificate.
  std::shared_ptr<quarn::core::IToken> token;
  // The root the server's certificate must lead to, and the name it must carry.
  std::shared_ptr<quarn::core::ICertificate> serverRoot;
  std::string serverName = "127.0.0.1";
  Deadline deadline = kDefaultDeadline;
};

// The outcome of a blocking read.
struct ReadResult {
  quarn::io::ErrorCode error;
  quarn::base::SecureBytes bytes;
};

class TestClient {
 public:
  // Connects and runs the handshake; check getError() before opening extensions.
  TestClient(std::shared_ptr<quarn::io::IIOContext> context, TestClientOptions options);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // The failure of the connect or the handshake; no error once the exchange runs.
  const quarn::io::ErrorCode& getError() const { return error_; }
  bool isConnected() const { return exchange_ != nullptr; }
  const std::shared_ptr<quarn::io::IMultiplexExchange>& exchange() const { return exchange_; }

  // Opens an extension and sends `firstMessage` as its first message (length prefix and text).
  // Raises std::runtime_error when the exchange is not running or the send fails.
  std::shared_ptr<quarn::io::IMultiplexExtension> openExtension(const std::string& firstMessage);

  // Waits until the exchange has ended (closed by the gateway or here); true when it has.
  bool waitForEnd() const;

  // Closes the exchange (and with it the TLS connection).
  void close();

  // Queues `bytes` on the stream and returns at once; the outcome is not reported.
  void send(quarn::io::IAsyncStream& stream, quarn::base::SecureBytes bytes) const;

  // Blocking helpers on any stream, each bounded by the client's deadline.
  quarn::io::ErrorCode writeAll(quarn::io::IAsyncStream& stream,
                                quarn::base::SecureBytes bytes) const;
  ReadResult readSome(quarn::io::IAsyncStream& stream, std::size_t maxBytes) const;
  // Reads until `count` bytes arrived, or the stream ended (the error says how).
  ReadResult readExactly(quarn::io::IAsyncStream& stream, std::size_t count) const;
  // Reads until the stream ends; the error is the end's (eof for an orderly one).
  ReadResult readToEnd(quarn::io::IAsyncStream& stream) const;

 private:
  const std::shared_ptr<quarn::io::IIOContext> context_;
  const TestClientOptions options_;
  const std::shared_ptr<quarn::core::ISecurityContext> securityContext_;
  quarn::io::ErrorCode error_;
  std::shared_ptr<quarn::io::IAsyncSocketConnection> connection_;
  std::shared_ptr<quarn::secureio::ITLSStream> tls_;
  std::shared_ptr<quarn::io::IMultiplexExchange> exchange_;
  std::shared_future<void> ended_;
};

// `size` pseudo-random bytes from `seed`, the same for the same seed.
quarn::base::SecureBytes patternBytes(std::size_t size, unsigned seed);

// The length-prefixed first message of an extension.
quarn::base::SecureBytes firstMessageBytes(const std::string& text);

}  // namespace zrb::testclient
