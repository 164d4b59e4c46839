/*
 * Accepts TCP connections, optionally runs a TLS handshake on each, then runs the multiplexed
 * exchange "zrb", whose extensions are echoed or relayed to a named target. Control passes from
 * ConnectionHandler through HandshakeHandler and startSession to ExtensionHandler,
 * FirstMessageHandler and TargetConnectHandler, while Pump objects copy the bytes in each
 * direction. Every handler that refers to the server holds it only through a weak_ptr, so live
 * connections never keep the server alive. The server's mutex guards the counters, handshake
 * errors and session list, which the handlers update through onHandshake, onSessionStarted,
 * onSessionEnded and count.
 */
#include "TestPeerServer.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <string_view>

#include "quarn/base/StringUtil.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/ErrorCodeUtil.h"
#include "quarn/io/net/IAsyncClientConnectionHandler.h"
#include "quarn/io/net/IAsyncMessageStream.h"
#include "quarn/io/net/IAsyncMultiplexClientConnectionHandler.h"
#include "quarn/io/net/IAsyncSocketConnectionHandler.h"
#include "quarn/io/net/SocketFactory.h"
#include "quarn/io/yamux/StreamFactory.h"
#include "quarn/logging/Logger.h"
#include "quarn/io/RandomUtil.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "quarn/secureio/tls/SecureIOFactory.h"

namespace zrb::testpeer {
namespace {

using quarn::io::ErrorCode;
using quarn::io::ErrorCodeUtil;
using quarn::io::IAsyncStream;
using quarn::logging::Logger;

// Copies one direction: read a block, write it, read the next. When the source ends, an echo
// (source and destination are the same stream) closes the stream after the last write, which
// sends FIN; a relay closes both streams. `keepAlive` holds what must live as long as the pump
// (the target connection, which owns the target stream).
class Pump final : public quarn::io::IAsyncReadHandler,
                   public quarn::io::IAsyncWriteHandler,
                   public std::enable_shared_from_this<Pump> {
 public:
  Pump(std::shared_ptr<IAsyncStream> source, std::shared_ptr<IAsyncStream> destination,
       std::size_t block, std::shared_ptr<void> keepAlive)
      : source_(std::move(source)),
        destination_(std::move(destination)),
        block_(block),
        keepAlive_(std::move(keepAlive)) {}

  // Pumps are created as temporaries and give shared_from_this to each read and write. So the
  // reference held by the pending operation is what keeps a pump alive, and end starts no further
  // operation.
  void start() { source_->read(block_, shared_from_this()); }

  void readCompleted(const ErrorCode& error) override {
    if (error) {
      end();
      return;
    }
    // The destination may already have been closed by the opposite pump of a relay that ended;
    // this pump then ends too instead of writing.
    if (!destination_->isOpen()) {
      end();
      return;
    }
    destination_->write(shared_from_this());
  }

  void writeCompleted(const ErrorCode& error) override {
    if (error || !(source_->isOpen() || source_->isReadable())) {
      end();
      return;
    }
    // After a short block the stream is likely idle: give the buffer back, as the gateway's
    // relay does (it reads each block into a fresh buffer).
    if (buffer_.size() < block_) quarn::base::SecureBytes().swap(buffer_);
    source_->read(block_, shared_from_this());
  }

  quarn::base::SecureBytes& getBuffer() override { return buffer_; }

 private:
  // Closing both streams of a relay makes the other pump's pending read or write fail, so that
  // pump also reaches end. Dropping keepAlive_ then lets the target connection go once both pumps
  // have finished.
  void end() {
    source_->close();
    if (destination_ != source_) destination_->close();
    keepAlive_.reset();
  }

  const std::shared_ptr<IAsyncStream> source_;
  const std::shared_ptr<IAsyncStream> destination_;
  const std::size_t block_;
  std::shared_ptr<void> keepAlive_;
  quarn::base::SecureBytes buffer_;
};

// Holds the target connection (which owns the target stream) for as long as the pumps hold
// this handler. The connection may complete on another worker before setConnection has stored
// it, so the pumps keep the handler, not the connection they might not have seen yet.
class TargetConnectHandler final : public quarn::io::IAsyncSocketConnectionHandler,
                                   public std::enable_shared_from_this<TargetConnectHandler> {
 public:
  TargetConnectHandler(std::weak_ptr<TestPeerServer> server,
                       std::shared_ptr<IAsyncStream> extensionStream)
      : server_(std::move(server)), extensionStream_(std::move(extensionStream)) {}

  // socketConnected never reads connection_, so it does not matter whether this store comes before
  // or after the connect completes.
  void setConnection(std::shared_ptr<quarn::io::IAsyncSocketConnection> connection) {
    std::lock_guard lock(mutex_);
    connection_ = std::move(connection);
  }

  void socketConnected(const ErrorCode& error,
                       std::shared_ptr<quarn::io::IAsyncTimeoutStream> target) override {
    auto server = server_.lock();
    // On a failed connect, or once the server is gone, the extension stream is closed so the
    // client sees its extension end. targetsFailed is counted only while the server still exists.
    if (error || !server) {
      if (server) server->count(&TestPeerCounters::targetsFailed);
      extensionStream_->close();
      return;
    }
    server->count(&TestPeerCounters::targetsConnected);
    const std::size_t block = server->options().relayBlockBytes;
    // Both pumps keep this handler, and through it the connection, alive.
    auto keepAlive = std::static_pointer_cast<void>(shared_from_this());
    // toTarget reads from the extension and writes to the target; toClient does the reverse. Both
    // start at once, so either side may send first.
    auto toTarget = std::make_shared<Pump>(extensionStream_, target, block, keepAlive);
    auto toClient = std::make_shared<Pump>(target, extensionStream_, block, keepAlive);
    toTarget->start();
    toClient->start();
  }

 private:
  const std::weak_ptr<TestPeerServer> server_;
  const std::shared_ptr<IAsyncStream> extensionStream_;
  std::mutex mutex_;
  std::shared_ptr<quarn::io::IAsyncSocketConnection> connection_;
};

// Reads the extension's first message and starts the echo or the relay it asks for.
class FirstMessageHandler final : public quarn::io::IAsyncMessageStreamReceiveHandler {
 public:
  FirstMessageHandler(std::weak_ptr<TestPeerServer> server,
                      std::shared_ptr<quarn::io::IAsyncMessageStream> messages)
      : server_(std::move(server)), messages_(std::move(messages)) {}

  void messageReceived(const ErrorCode& error) override {
    auto stream = messages_->getStream();
    auto server = server_.lock();
    if (error || !server) {
      stream->close();
      return;
    }
    const std::string text(buffer_.begin(), buffer_.end());
    const std::size_t block = server->options().relayBlockBytes;
    if (text == "echo") {
      std::make_shared<Pump>(stream, stream, block, nullptr)->start();
      return;
    }
    const auto colon = text.rfind(':');
    unsigned long port = 0;
    try {
      if (colon != std::string::npos) port = std::stoul(text.substr(colon + 1));
    } catch (const std::exception&) {
      port = 0;
    }
    if (colon == std::string::npos || colon == 0 || port == 0 || port > 65535) {
      Logger::logFormattedMessage(Logger::kWarning, "test peer: bad target \"%s\"", text.c_str());
      stream->close();
      return;
    }
    auto context = server->context();
    if (!context) {
      stream->close();
      return;
    }
    // The handler is created before the connection so that it can be passed as its callback; the
    // connection comes back through setConnection. The connect uses a 5000 ms timeout and disables
    // Nagle's algorithm.
    auto handler = std::make_shared<TargetConnectHandler>(server_, stream);
    handler->setConnection(quarn::io::SocketFactory::createAsyncSocketConnection(
        context, text.substr(0, colon), static_cast<std::uint16_t>(port), handler,
        quarn::io::SocketOptions::withConnectTimeoutInMillis(5000).setEnableTcpNoDelay(
            quarn::io::SocketOptions::kEnabled)));
  }

  quarn::base::SecureBytes& getBuffer() override { return buffer_; }

 private:
  const std::weak_ptr<TestPeerServer> server_;
  const std::shared_ptr<quarn::io::IAsyncMessageStream> messages_;
  quarn::base::SecureBytes buffer_;
};

class ExtensionHandler final : public quarn::io::IAsyncMultiplexClientConnectionHandler {
 public:
  explicit ExtensionHandler(std::weak_ptr<TestPeerServer> server) : server_(std::move(server)) {}

  void handleExtension(std::shared_ptr<quarn::io::IMultiplexExtension> extension) override {
    auto server = server_.lock();
    if (!server) {
      extension->reset();
      return;
    }
    server->count(&TestPeerCounters::extensions);
    auto stream = extension->getStream();
    if (!server->options().firstMessage) {
      std::make_shared<Pump>(stream, stream, server->options().relayBlockBytes, nullptr)->start();
      return;
    }
    auto messages = quarn::io::StreamFactory::messageStream(stream);
    messages->receive(std::make_shared<FirstMessageHandler>(server_, messages));
  }

 private:
  const std::weak_ptr<TestPeerServer> server_;
};

// Runs the exchange "zrb" on an admitted connection.
void startSession(const std::shared_ptr<TestPeerServer>& server,
                  const std::shared_ptr<IAsyncStream>& stream) {
  auto context = server->context();
  if (!context) {
    stream->close();
    return;
  }
  auto exchange = quarn::io::StreamFactory::createMultiplexExchange(
      context, "zrb", quarn::io::StreamFactory::messageStream(stream),
      std::make_shared<ExtensionHandler>(server), server->options().multiplex);
  // The close callback holds the server only weakly, so a session that outlives the server does
  // nothing when it ends. protocolError is true only when a reason is set and classified as a
  // protocol error, so an orderly close counts only in sessionsEnded.
  exchange->setCloseCallback(
      [weak = std::weak_ptr<TestPeerServer>(server)](const ErrorCode& reason) {
        if (auto server = weak.lock()) {
          server->onSessionEnded(reason && ErrorCodeUtil::isProtocolError(reason));
        }
      });
  exchange->start();
  server->onSessionStarted(exchange);
}

class HandshakeHandler final : public quarn::secureio::IAsyncHandshakeHandler {
 public:
  HandshakeHandler(std::weak_ptr<TestPeerServer> server,
                   std::shared_ptr<quarn::secureio::ITLSStream> tls,
                   std::shared_ptr<quarn::io::IAsyncTimeoutStream> tcp)
      : server_(std::move(server)), tls_(std::move(tls)), tcp_(std::move(tcp)) {}

  void handshakeCompleted(const ErrorCode& error) override {
    auto server = server_.lock();
    if (!server) {
      tls_->close();
      return;
    }
    if (error) {
      server->onHandshake(false, error.message());
      tls_->close();
      return;
    }
    // After a successful handshake, the timeouts of the underlying TCP stream switch from
    // handshakeTimeoutMs to dataTimeoutMs; this is why the handler keeps tcp_ beside tls_.
    tcp_->setReadTimeoutInMillis(server->options().dataTimeoutMs);
    tcp_->setWriteTimeoutInMillis(server->options().dataTimeoutMs);
    server->onHandshake(true, "");
    startSession(server, tls_);
  }

 private:
  const std::weak_ptr<TestPeerServer> server_;
  const std::shared_ptr<quarn::secureio::ITLSStream> tls_;
  const std::shared_ptr<quarn::io::IAsyncTimeoutStream> tcp_;
};

class ConnectionHandler final : public quarn::io::IAsyncClientConnectionHandler {
 public:
  explicit ConnectionHandler(std::weak_ptr<TestPeerServer> server) : server_(std::move(server)) {}

  void handleClientConnection(std::shared_ptr<quarn::io::IAsyncTimeoutStream> tcp) override {
    auto server = server_.lock();
    auto context = server ? server->context() : nullptr;
    // With the server or its context gone, the connection is not served: the handler returns and
    // drops its reference to the stream.
    if (!context || !tcp) return;
    const TestPeerOptions& options = server->options();
    // Without TLS the session starts at once under the data timeout; with TLS the handshake
    // timeout applies until HandshakeHandler switches it.
    if (!options.tls) {
      tcp->setReadTimeoutInMillis(options.dataTimeoutMs);
      tcp->setWriteTimeoutInMillis(options.dataTimeoutMs);
      startSession(server, tcp);
      return;
    }
    tcp->setReadTimeoutInMillis(options.handshakeTimeoutMs);
    tcp->setWriteTimeoutInMillis(options.handshakeTimeoutMs);
    std::shared_ptr<quarn::secureio::ITLSStream> tls;
    // Key-based mode requires a client certificate and passes the allowed keys only when some were
    // given. Otherwise the server only authenticates itself with the token.
    if (options.keyBased) {
      auto settings = quarn::secureio::TLSKeyBasedServerContextSettings::createSettings();
      settings->setClientAuthenticationRequestType(quarn::secureio::ITLSStream::kRequire);
      settings->setAuthenticationToken(options.token);
      if (options.allowedKeys) settings->setAllowedClientPublicKeys(options.allowedKeys);
      tls = quarn::secureio::SecureIOFactory::createAsyncKeyBasedTLSServerStream(
          server->securityContext(), context, tcp, settings);
    } else {
      auto settings = quarn::secureio::TLSServerContextSettings::createSettings();
      settings->setAuthenticationToken(options.token);
      tls = quarn::secureio::SecureIOFactory::createAsyncTLSServerStream(
          server->securityContext(), context, tcp, settings);
    }
    tls->handshake(std::make_shared<HandshakeHandler>(server_, tls, tcp));
  }

 private:
  const std::weak_ptr<TestPeerServer> server_;
};

}  // namespace

std::shared_ptr<TestPeerServer> TestPeerServer::create(
    std::shared_ptr<quarn::io::IIOContext> context, TestPeerOptions options) {
  if (!context || !options.token) {
    throw quarn::exception::IllegalArgumentException("test peer needs a context and a token");
  }
  return std::make_shared<TestPeerServer>(Private{}, std::move(context), std::move(options));
}

// Each server gets its own volatile security context, seeded with 32 fresh random bytes.
TestPeerServer::TestPeerServer(Private, std::shared_ptr<quarn::io::IIOContext> context,
                               TestPeerOptions options)
    : context_(std::move(context)),
      options_(std::move(options)),
      securityContext_(quarn::secureio::SecurityContextFactory::createVolatileSecurityContext(
          quarn::io::RandomUtil::generateRandomBytes(32), quarn::core::PasswordPolicy(0))) {}

TestPeerServer::~TestPeerServer() {
  // Only the socket server is stopped here; unlike stop, the destructor does not close live
  // sessions.
  if (server_) server_->stop();
}

void TestPeerServer::start() {
  auto context = context_.lock();
  if (!context) throw quarn::exception::IllegalStateException("test peer context is gone");
  // The connection handler gets weak_from_this, so the accepting socket never keeps the server
  // alive. This requires the server to be owned by a shared_ptr, as create ensures.
  server_ = quarn::io::SocketFactory::createAsyncSocketServer(
      context, std::make_shared<ConnectionHandler>(weak_from_this()), {options_.listenAddress},
      options_.port,
      quarn::io::SocketOptions().setEnableTcpNoDelay(quarn::io::SocketOptions::kEnabled));
  server_->start();
}

void TestPeerServer::stop() {
  if (server_) server_->stop();
  // The list is taken out under the lock and closed outside it. If closing runs the close callback
  // on this thread, onSessionEnded locks mutex_ again, which would deadlock a non-recursive
  // std::mutex.
  std::vector<std::weak_ptr<quarn::io::IMultiplexExchange>> sessions;
  {
    std::lock_guard lock(mutex_);
    sessions.swap(sessions_);
  }
  for (auto& weak : sessions) {
    if (auto exchange = weak.lock()) exchange->close();
  }
}

std::uint16_t TestPeerServer::getPort() const { return server_ ? server_->getPort() : 0; }

TestPeerCounters TestPeerServer::getCounters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

std::vector<std::string> TestPeerServer::getHandshakeErrors() const {
  std::lock_guard lock(mutex_);
  return handshakeErrors_;
}

bool TestPeerServer::waitFor(const std::function<bool(const TestPeerCounters&)>& condition,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // condition is evaluated with mutex_ held at each wake-up from onHandshake, onSessionEnded or
  // count, so it must not call methods that lock the mutex, such as getCounters.
  return changed_.wait_for(lock, timeout, [&] { return condition(counters_); });
}

void TestPeerServer::onHandshake(bool ok, const std::string& error) {
  std::lock_guard lock(mutex_);
  if (ok) {
    ++counters_.handshakesOk;
  } else {
    ++counters_.handshakesFailed;
    handshakeErrors_.push_back(error);
  }
  changed_.notify_all();
}

void TestPeerServer::onSessionStarted(
    const std::shared_ptr<quarn::io::IMultiplexExchange>& exchange) {
  std::lock_guard lock(mutex_);
  // Forget ended sessions now and then, so that a long run does not grow the list.
  if (sessions_.size() >= 1024) {
    sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                   [](const auto& weak) { return weak.expired(); }),
                    sessions_.end());
  }
  sessions_.push_back(exchange);
}

void TestPeerServer::onSessionEnded(bool protocolError) {
  std::lock_guard lock(mutex_);
  ++counters_.sessionsEnded;
  if (protocolError) ++counters_.sessionsFailedByProtocol;
  changed_.notify_all();
}

// Takes a member pointer such as &TestPeerCounters::extensions, so the handlers can bump any one
// counter under the lock and wake waitFor.
void TestPeerServer::count(std::uint64_t TestPeerCounters::*counter) {
  std::lock_guard lock(mutex_);
  ++(counters_.*counter);
  changed_.notify_all();
}

}  // namespace zrb::testpeer
