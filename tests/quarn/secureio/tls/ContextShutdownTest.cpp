// Destroying an I/O context while streams, TLS streams and exchanges on it are still busy: every
// object the context's work kept alive must go with it, and no program handler may run once the
// destruction has begun.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <utility>

#include "TlsTestSupport.h"
#include "quarn/io/net/NetTestSupport.h"
#include "quarn/io/yamux/StreamFactory.h"
#include "quarn/secureio/tls/IAsyncHandshakeHandler.h"
#include "quarn/secureio/tls/SecureIOFactory.h"
#include "quarn/secureio/tls/TLSClientContextSettings.h"
#include "quarn/secureio/tls/TLSServerContextSettings.h"

namespace quarn::io::test {
namespace {

// Counts program handler calls that come where none may: on the test's own thread (which
// releases and destroys everything, so such a call would run inside a destructor) or once the
// context has stopped. Outlives the context.
class HandlerLog {
 public:
  void contextStopped() { stopped_ = true; }
  void called() {
    if (stopped_ || std::this_thread::get_id() == testThread_) ++misplacedCalls_;
  }
  int misplacedCalls() const { return misplacedCalls_; }

 private:
  const std::thread::id testThread_ = std::this_thread::get_id();
  std::atomic<bool> stopped_{false};
  std::atomic<int> misplacedCalls_{0};
};

// Reads for ever and holds its stream, as program code does.
class Reader final : public IAsyncReadHandler, public std::enable_shared_from_this<Reader> {
 public:
  Reader(std::shared_ptr<IAsyncStream> stream, std::shared_ptr<HandlerLog> log)
      : stream_(std::move(stream)), log_(std::move(log)) {}
  void start() { stream_->read(4096, shared_from_this()); }
  void readCompleted(const ErrorCode& error) override {
    log_->called();
    if (!error) start();
  }
  Bytes& getBuffer() override { return buffer_; }

 private:
  const std::shared_ptr<IAsyncStream> stream_;
  const std::shared_ptr<HandlerLog> log_;
  Bytes buffer_;
};

// Writes one buffer and holds its stream.
class Writer final : public IAsyncWriteHandler {
 public:
  Writer(std::shared_ptr<IAsyncStream> stream, Bytes bytes, std::shared_ptr<HandlerLog> log)
      : stream_(std::move(stream)), bytes_(std::move(bytes)), log_(std::move(log)) {}
  void writeCompleted(const ErrorCode&) override { log_->called(); }
  Bytes& getBuffer() override { return bytes_; }

 private:
  const std::shared_ptr<IAsyncStream> stream_;
  Bytes bytes_;
  const std::shared_ptr<HandlerLog> log_;
};

// Holds the TLS stream whose handshake it waits for.
class Handshake final : public secureio::IAsyncHandshakeHandler {
 public:
  Handshake(std::shared_ptr<secureio::ITLSStream> stream, std::shared_ptr<HandlerLog> log)
      : stream_(std::move(stream)), log_(std::move(log)) {}
  void handshakeCompleted(const ErrorCode&) override { log_->called(); }

 private:
  const std::shared_ptr<secureio::ITLSStream> stream_;
  const std::shared_ptr<HandlerLog> log_;
};

class Accepted final : public IAsyncClientConnectionHandler {
 public:
  void handleClientConnection(std::shared_ptr<IAsyncTimeoutStream> stream) override {
    outcome_[next_++].set(std::move(stream));
  }
  Outcome<std::shared_ptr<IAsyncTimeoutStream>> outcome_[8];
  std::atomic<int> next_{0};
};

// The gateway side starts a reader on every extension.
class Extensions final : public IAsyncMultiplexClientConnectionHandler {
 public:
  explicit Extensions(std::shared_ptr<HandlerLog> log) : log_(std::move(log)) {}
  void handleExtension(std::shared_ptr<IMultiplexExtension> extension) override {
    std::make_shared<Reader>(extension->getStream(), log_)->start();
    arrived_.set(extension);
  }
  Outcome<std::weak_ptr<IMultiplexExtension>> arrived_;

 private:
  const std::shared_ptr<HandlerLog> log_;
};

// Busy objects on one context, held as the program would hold them, and weak references to
// everything that must be gone once the context is.
struct Scene {
  std::shared_ptr<IIOContext> context;
  std::shared_ptr<IAsyncSocketServer> server;
  std::vector<std::shared_ptr<IAsyncSocketConnection>> connections;
  std::vector<std::shared_ptr<void>> held;
  std::vector<std::pair<std::string, std::weak_ptr<void>>> watched;

  void watch(const char* name, std::weak_ptr<void> object) {
    watched.emplace_back(name, std::move(object));
  }
  void hold(const char* name, std::shared_ptr<void> object) {
    watch(name, object);
    held.push_back(std::move(object));
  }
  void dropAll() {
    server.reset();
    connections.clear();
    held.clear();
  }
  // Names of the watched objects still alive.
  std::string survivors() const {
    std::string names;
    for (const auto& [name, object] : watched) {
      if (!object.expired()) names += (names.empty() ? "" : ", ") + name;
    }
    return names;
  }
};

// A connected pair of streams on the scene's context: (client side, accepted side).
std::pair<std::shared_ptr<IAsyncTimeoutStream>, std::shared_ptr<IAsyncTimeoutStream>> connect(
    Scene& scene, Accepted& accepted) {
  auto handler = std::make_shared<ConnectOutcome>();
  auto connected = handler->future();
  auto acceptedStream = accepted.outcome_[accepted.next_.load()].future();
  scene.connections.push_back(SocketFactory::createAsyncSocketConnection(
      scene.context, "127.0.0.1", scene.server->getPort(), handler, SocketOptions()));
  auto client = await(connected).value_or(nullptr);
  auto server = await(acceptedStream).value_or(nullptr);
  EXPECT_TRUE(client && server);
  return {client, server};
}

// Our TLS client and server on the scene's context, connected through it and their handshake
// done: (client, server), or nulls (the failure recorded).
std::pair<std::shared_ptr<secureio::ITLSStream>, std::shared_ptr<secureio::ITLSStream>> connectTls(
    Scene& scene, Accepted& accepted, const secureio::testing::Identity& identity) {
  auto [clientTcp, serverTcp] = connect(scene, accepted);
  if (!clientTcp || !serverTcp) return {};
  auto serverSettings = secureio::TLSServerContextSettings::createSettings();
  serverSettings->setAuthenticationToken(identity.token);
  auto server = secureio::SecureIOFactory::createAsyncTLSServerStream(nullptr, scene.context,
                                                                      serverTcp, serverSettings);
  auto clientSettings = secureio::TLSClientContextSettings::createSettings();
  clientSettings->setHostName("127.0.0.1");
  clientSettings->setTrustedRootCertificates({identity.certificate});
  auto client = secureio::SecureIOFactory::createAsyncTLSClientStream(nullptr, scene.context,
                                                                      clientTcp, clientSettings);
  auto serverDone =
      std::async(std::launch::async, [&server] { return secureio::testing::handshake(*server); });
  const ErrorCode clientError = secureio::testing::handshake(*client);
  const ErrorCode serverError = serverDone.get();
  EXPECT_FALSE(clientError) << clientError.message();
  EXPECT_FALSE(serverError) << serverError.message();
  if (clientError || serverError) return {};
  return {client, server};
}

// Fills `scene` with: plain streams reading at both ends; a write stuck in flight (the peer does
// not read) with another queued behind it; a TLS handshake that waits for an answer that never
// comes; a TLS stream with a read pending and a write in flight (its peer does not read) with
// another queued behind it; a TLS client inside a TLS stream, whose handshake waits for an answer
// through the outer stream's read; a multiplexed exchange with an extension read at both ends.
// The program's handlers hold the streams they wait on; the scene holds only the idle peers.
void populate(Scene& scene, const std::shared_ptr<HandlerLog>& log) {
  auto accepted = std::make_shared<Accepted>();
  scene.server =
      SocketFactory::createAsyncSocketServer(scene.context, accepted, {"127.0.0.1"}, 0, {});
  scene.server->start();
  scene.watch("socket server", scene.server);

  auto [readingClient, readingServer] = connect(scene, *accepted);
  ASSERT_TRUE(readingClient && readingServer);
  for (const auto& stream : {readingClient, readingServer}) {
    auto reader = std::make_shared<Reader>(stream, log);
    scene.watch("reader of a TCP stream", reader);
    scene.watch("TCP stream being read", stream);
    reader->start();
  }

  auto [writingClient, stalledServer] = connect(scene, *accepted);
  ASSERT_TRUE(writingClient && stalledServer);
  scene.hold("TCP stream that never reads", stalledServer);
  for (std::size_t size : {std::size_t{64} << 20, std::size_t{1000}}) {
    auto writer = std::make_shared<Writer>(writingClient, Bytes(size), log);
    scene.watch("writer", writer);
    writingClient->write(writer);
  }
  scene.watch("TCP stream being written", writingClient);

  auto [tlsClient, silentServer] = connect(scene, *accepted);
  ASSERT_TRUE(tlsClient && silentServer);
  scene.hold("TCP stream that never answers", silentServer);
  auto settings = secureio::TLSClientContextSettings::createSettings();
  settings->setHostName("127.0.0.1");
  auto tls = secureio::SecureIOFactory::createAsyncTLSClientStream(nullptr, scene.context,
                                                                   tlsClient, settings);
  auto handshake = std::make_shared<Handshake>(tls, log);
  scene.watch("TLS stream", tls);
  scene.watch("handshake handler", handshake);
  scene.watch("TCP stream under TLS", tlsClient);
  tls->handshake(handshake);
  tls.reset();

  secureio::testing::TempDir dir;
  const auto identity =
      secureio::testing::makeIdentity(dir, "server", "prime256v1", "IP:127.0.0.1");
  auto [busyTls, idleTlsServer] = connectTls(scene, *accepted, identity);
  ASSERT_TRUE(busyTls && idleTlsServer);
  scene.hold("TLS server stream that never reads", idleTlsServer);
  auto tlsReader = std::make_shared<Reader>(busyTls, log);
  scene.watch("reader of a TLS stream", tlsReader);
  tlsReader->start();
  for (std::size_t size : {std::size_t{64} << 20, std::size_t{1000}}) {
    auto writer = std::make_shared<Writer>(busyTls, Bytes(size), log);
    scene.watch("writer of a TLS stream", writer);
    busyTls->write(writer);
  }
  scene.watch("TLS stream being read and written", busyTls);
  scene.watch("TCP stream under a busy TLS stream", busyTls->getLowerStream());

  auto [outerTls, silentTlsServer] = connectTls(scene, *accepted, identity);
  ASSERT_TRUE(outerTls && silentTlsServer);
  scene.hold("TLS server stream that never answers the one inside", silentTlsServer);
  auto innerSettings = secureio::TLSClientContextSettings::createSettings();
  innerSettings->setHostName("127.0.0.1");
  innerSettings->setTrustedRootCertificates({identity.certificate});
  auto inner =
      secureio::SecureIOFactory::createAsyncTLSClientStreamOver(nullptr, outerTls, innerSettings);
  auto innerHandshake = std::make_shared<Handshake>(inner, log);
  scene.watch("TLS stream inside a TLS stream", inner);
  scene.watch("handshake handler of the inner TLS stream", innerHandshake);
  scene.watch("TLS stream carrying another", outerTls);
  inner->handshake(innerHandshake);

  auto [exchangeClient, exchangeServer] = connect(scene, *accepted);
  ASSERT_TRUE(exchangeClient && exchangeServer);
  auto extensions = std::make_shared<Extensions>(log);
  auto arrived = extensions->arrived_.future();
  auto gateway = StreamFactory::createMultiplexExchange(
      scene.context, "gateway", StreamFactory::messageStream(exchangeServer), extensions);
  gateway->setCloseCallback([log](const ErrorCode&) { log->called(); });
  gateway->start();
  auto client = StreamFactory::createMultiplexClientExchange(
      scene.context, "client", StreamFactory::messageStream(exchangeClient));
  client->start();
  auto extension = client->openExtension();
  auto reader = std::make_shared<Reader>(extension->getStream(), log);
  reader->start();
  EXPECT_FALSE(writeAll(*extension->getStream(), toBytes("hello")));
  auto gatewayExtension = await(arrived);
  ASSERT_TRUE(gatewayExtension);
  scene.watch("gateway extension", *gatewayExtension);
  scene.watch("client extension", extension);
  scene.watch("reader of the client extension", reader);
  scene.watch("TCP stream under the client exchange", exchangeClient);
  scene.watch("TCP stream under the gateway exchange", exchangeServer);
  scene.hold("gateway exchange", gateway);
  scene.hold("client exchange", client);
}

TEST(ContextShutdownTest, DestroyingAContextReleasesEverythingItsWorkHeld) {
  struct Case {
    const char* name;
    // Stop the context before the program lets go of its objects (else after).
    bool stopFirst;
  };
  for (const Case& c : {Case{"program lets go, then the context goes", false},
                        Case{"context stops, program lets go, context goes", true}}) {
    SCOPED_TRACE(c.name);
    const auto log = std::make_shared<HandlerLog>();
    Scene scene;
    scene.context = IOContextFactory::createIOContext(2, 0);
    populate(scene, log);
    if (c.stopFirst) {
      scene.context->stop();
      log->contextStopped();
    }
    scene.dropAll();
    scene.context.reset();
    log->contextStopped();
    EXPECT_EQ(scene.survivors(), "");
    EXPECT_EQ(log->misplacedCalls(), 0);
  }
}

// Lets its outcome know when it is destroyed (with the pending wait that holds it).
class Sentinel final : public ITimerEventHandler {
 public:
  explicit Sentinel(std::shared_ptr<Outcome<bool>> gone) : gone_(std::move(gone)) {}
  ~Sentinel() override { gone_->set(true); }
  void timerExpired(const ErrorCode&) override {}

 private:
  const std::shared_ptr<Outcome<bool>> gone_;
};

TEST(ContextShutdownTest, TheLastReferenceMayGoInsideOneOfItsOwnHandlers) {
  struct Case {
    const char* name;
    bool stopFirst;  // the handler stops the context before it lets go
  };
  for (const Case& c : {Case{"released", false}, Case{"stopped, then released", true}}) {
    SCOPED_TRACE(c.name);
    const auto log = std::make_shared<HandlerLog>();
    Scene scene;
    scene.context = IOContextFactory::createIOContext(2, 0);
    populate(scene, log);
    scene.dropAll();
    // A wait that never fires: its handler goes only when the Asio context itself is destroyed.
    const auto gone = std::make_shared<Outcome<bool>>();
    auto goneFuture = gone->future();
    auto timer = TimerFactory::createDeadlineTimer(scene.context);
    timer->expiresFromNow(3600 * 1000, std::make_shared<Sentinel>(gone));
    timer.reset();
    auto released = std::make_shared<Outcome<bool>>();
    auto releasedFuture = released->future();
    // The task waits until the test has let go, so that its reference is the last one.
    auto testLetGo = std::make_shared<Outcome<bool>>();
    auto testLetGoFuture = testLetGo->future().share();
    scene.context->post([context = scene.context, released, testLetGoFuture, c]() mutable {
      testLetGoFuture.wait_for(kDeadline);
      if (c.stopFirst) context->stop();
      const bool onWorker = context->isWorkerThread();
      context.reset();  // the last reference
      released->set(onWorker);
    });
    scene.context.reset();
    testLetGo->set(true);
    EXPECT_TRUE(await(releasedFuture).value_or(false));
    // Destroyed in full, by another thread: ASan reports any use of it after it is freed.
    EXPECT_TRUE(await(goneFuture).value_or(false));
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!scene.survivors().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    EXPECT_EQ(scene.survivors(), "");
  }
}

}  // namespace
}  // namespace quarn::io::test
