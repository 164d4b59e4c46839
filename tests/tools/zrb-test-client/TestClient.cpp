/*
 * Turns the platform's callback-based I/O into blocking calls for tests. Each operation gets a
 * handler whose callback fulfils a promise, and the caller waits on the matching future no longer
 * than the options' deadline, reporting an unfinished wait as a timed-out error. The constructor
 * chains the TCP connect, the TLS handshake and the multiplexed exchange, stops at the first
 * failure and records it in error_, so exchange_ is set only when all three succeeded. The
 * exchange's close callback fulfils a shared promise, which waitForEnd watches.
 */
#include "TestClient.h"

#include <future>
#include <random>
#include <stdexcept>

#include "quarn/core/PasswordPolicy.h"
#include "quarn/io/RandomUtil.h"
#include "quarn/io/net/ErrorCodeUtil.h"
#include "quarn/io/net/IAsyncSocketConnectionHandler.h"
#include "quarn/io/net/SocketFactory.h"
#include "quarn/io/yamux/StreamFactory.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "quarn/secureio/tls/SecureIOFactory.h"
#include "quarn/secureio/tls/TLSClientContextSettings.h"

namespace zrb::testclient {
namespace {

using quarn::base::SecureBytes;
using quarn::io::ErrorCode;

// Turns one callback into a future. Completion may come once only.
template <typename Value>
class Completion {
 public:
  // std::promise allows get_future only once, so each op object serves a single operation.
  std::future<Value> future() { return promise_.get_future(); }
  // A second callback would make set_value throw std::future_error.
  void complete(Value value) { promise_.set_value(std::move(value)); }

 private:
  std::promise<Value> promise_;
};

template <typename Value>
bool await(std::future<Value>& future, Deadline deadline) {
  // False on timeout; the future is then left pending and is never read by the callers here.
  return future.wait_for(deadline) == std::future_status::ready;
}

class ConnectOp final : public quarn::io::IAsyncSocketConnectionHandler,
                        public Completion<std::pair<ErrorCode, std::shared_ptr<quarn::io::IAsyncTimeoutStream>>> {
 public:
  void socketConnected(const ErrorCode& error,
                       std::shared_ptr<quarn::io::IAsyncTimeoutStream> stream) override {
    complete({error, std::move(stream)});
  }
};

class HandshakeOp final : public quarn::secureio::IAsyncHandshakeHandler,
                          public Completion<ErrorCode> {
 public:
  void handshakeCompleted(const ErrorCode& error) override { complete(error); }
};

class WriteOp final : public quarn::io::IAsyncWriteHandler, public Completion<ErrorCode> {
 public:
  explicit WriteOp(SecureBytes bytes) : bytes_(std::move(bytes)) {}
  void writeCompleted(const ErrorCode& error) override { complete(error); }
  // The stream writes from this buffer, which the op keeps alive with itself.
  SecureBytes& getBuffer() override { return bytes_; }

 private:
  SecureBytes bytes_;
};

class ReadOp final : public quarn::io::IAsyncReadHandler, public Completion<ErrorCode> {
 public:
  void readCompleted(const ErrorCode& error) override { complete(error); }
  // The stream fills this buffer; readSome moves it out only after a successful completion.
  SecureBytes& getBuffer() override { return bytes_; }

 private:
  SecureBytes bytes_;
};

ErrorCode timedOut() { return quarn::io::ErrorCodeUtil::timedOut(); }

}  // namespace

TestClient::TestClient(std::shared_ptr<quarn::io::IIOContext> context, TestClientOptions options)
    : context_(std::move(context)),
      options_(std::move(options)),
      securityContext_(quarn::secureio::SecurityContextFactory::createVolatileSecurityContext(
          quarn::io::RandomUtil::generateRandomBytes(32), quarn::core::PasswordPolicy(0))) {
  auto connect = std::make_shared<ConnectOp>();
  auto connected = connect->future();
  // Kept in connection_ so close() can cancel a connect still under way. The socket gives up after
  // 10 s by itself; with the default 30 s deadline that comes first, while a shorter deadline ends
  // the wait here earlier.
  connection_ = quarn::io::SocketFactory::createAsyncSocketConnection(
      context_, options_.host, options_.port, connect,
      quarn::io::SocketOptions::withConnectTimeoutInMillis(10000).setEnableTcpNoDelay(
          quarn::io::SocketOptions::kEnabled));
  if (!await(connected, options_.deadline)) {
    error_ = timedOut();
    return;
  }
  auto [error, tcp] = connected.get();
  if (error) {
    error_ = error;
    return;
  }
  auto settings = quarn::secureio::TLSClientContextSettings::createSettings();
  settings->setHostName(options_.serverName);
  // Root and token are optional; a null one leaves that setting alone.
  if (options_.serverRoot) settings->setTrustedRootCertificates({options_.serverRoot});
  if (options_.token) settings->setAuthenticationToken(options_.token);
  tls_ = quarn::secureio::SecureIOFactory::createAsyncTLSClientStream(securityContext_, context_,
                                                                      tcp, settings);
  auto handshake = std::make_shared<HandshakeOp>();
  auto done = handshake->future();
  tls_->handshake(handshake);
  if (!await(done, options_.deadline)) {
    error_ = timedOut();
    // A handshake still under way after the deadline is closed, so it does not run on behind the
    // recorded timeout.
    tls_->close();
    return;
  }
  error_ = done.get();
  // On failure exchange_ stays null, so isConnected() is false and openExtension throws.
  if (error_) return;
  exchange_ = quarn::io::StreamFactory::createMultiplexClientExchange(
      context_, "zrb", quarn::io::StreamFactory::messageStream(tls_));
  // The promise sits in a shared_ptr because the close callback outlives this frame; ended_ is
  // shared so the const waitForEnd can wait any number of times.
  auto ended = std::make_shared<std::promise<void>>();
  ended_ = ended->get_future().share();
  exchange_->setCloseCallback([ended](const ErrorCode&) { ended->set_value(); });
  exchange_->start();
}

TestClient::~TestClient() { close(); }

std::shared_ptr<quarn::io::IMultiplexExtension> TestClient::openExtension(
    const std::string& firstMessage) {
  if (!exchange_) throw std::runtime_error("test client: no exchange");
  auto extension = exchange_->openExtension();
  // writeAll returns the error, so a true result means the first message did not go out.
  if (writeAll(*extension->getStream(), firstMessageBytes(firstMessage))) {
    throw std::runtime_error("test client: first message not sent");
  }
  return extension;
}

bool TestClient::waitForEnd() const {
  // When the constructor failed before the exchange, ended_ is invalid and this returns false at
  // once instead of waiting.
  return ended_.valid() && ended_.wait_for(options_.deadline) == std::future_status::ready;
}

void TestClient::close() {
  // Each step skips a null member, so close() works after a partial construction and runs again
  // harmlessly from the destructor.
  if (exchange_) exchange_->close();
  if (tls_) tls_->close();
  if (connection_) connection_->cancel();
}

void TestClient::send(quarn::io::IAsyncStream& stream, SecureBytes bytes) const {
  // The op's future is never taken, so nothing learns the outcome.
  stream.write(std::make_shared<WriteOp>(std::move(bytes)));
}

ErrorCode TestClient::writeAll(quarn::io::IAsyncStream& stream, SecureBytes bytes) const {
  auto op = std::make_shared<WriteOp>(std::move(bytes));
  auto done = op->future();
  stream.write(op);
  if (!await(done, options_.deadline)) return timedOut();
  return done.get();
}

ReadResult TestClient::readSome(quarn::io::IAsyncStream& stream, std::size_t maxBytes) const {
  auto op = std::make_shared<ReadOp>();
  auto done = op->future();
  stream.read(maxBytes, op);
  if (!await(done, options_.deadline)) return {timedOut(), {}};
  ReadResult result;
  result.error = done.get();
  if (!result.error) result.bytes = std::move(op->getBuffer());
  return result;
}

ReadResult TestClient::readExactly(quarn::io::IAsyncStream& stream, std::size_t count) const {
  ReadResult total;
  while (total.bytes.size() < count) {
    // Asks only for the remainder, so it never reads past count: after 4 of 10 bytes it asks for
    // 6.
    ReadResult some = readSome(stream, count - total.bytes.size());
    if (some.error) {
      total.error = some.error;
      break;
    }
    total.bytes.insert(total.bytes.end(), some.bytes.begin(), some.bytes.end());
  }
  return total;
}

ReadResult TestClient::readToEnd(quarn::io::IAsyncStream& stream) const {
  ReadResult total;
  while (true) {
    // The loop ends only through an error, such as the stream's end, and returns that error with
    // every byte gathered so far.
    ReadResult some = readSome(stream, 65536);
    if (some.error) {
      total.error = some.error;
      return total;
    }
    total.bytes.insert(total.bytes.end(), some.bytes.begin(), some.bytes.end());
  }
}

SecureBytes patternBytes(std::size_t size, unsigned seed) {
  // minstd_rand replaces a zero seed with 1, so seeds 0 and 1 would give the same bytes; adding 1
  // keeps them apart.
  std::minstd_rand random(seed + 1);
  SecureBytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<unsigned char>(random() >> 7);
  return bytes;
}

SecureBytes firstMessageBytes(const std::string& text) {
  SecureBytes bytes;
  const auto size = static_cast<std::uint32_t>(text.size());
  // A 4-byte big-endian length comes first: "ab" gives 00 00 00 02 'a' 'b'.
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(size >> shift));
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

}  // namespace zrb::testclient
