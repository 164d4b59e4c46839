// TLS streams over real loopback connections: key-based admission (also seen from openssl
// s_client), the stream contract, time limits during the handshake, and the exchange on top.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <mutex>

#include "TestPeerServer.h"
#include "TlsTestSupport.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/ErrorCodeUtil.h"
#include "quarn/io/net/IAsyncClientConnectionHandler.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/io/net/NetError.h"
#include "quarn/io/net/SocketFactory.h"
#include "quarn/io/yamux/StreamFactory.h"
#include "quarn/secureio/tls/AsyncTLSStream.h"
#include "quarn/secureio/tls/SecureIOFactory.h"
#include "quarn/secureio/tls/TLSError.h"

namespace quarn::secureio::testing {
namespace {

using zrb::testpeer::TestPeerCounters;
using zrb::testpeer::TestPeerOptions;
using zrb::testpeer::TestPeerServer;

// Hands out the TCP streams a server accepts.
class AcceptQueue final : public io::IAsyncClientConnectionHandler {
 public:
  void handleClientConnection(std::shared_ptr<io::IAsyncTimeoutStream> stream) override {
    std::lock_guard lock(mutex_);
    streams_.push_back(std::move(stream));
    changed_.notify_all();
  }
  std::shared_ptr<io::IAsyncTimeoutStream> next() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kWait, [&] { return !streams_.empty(); })) return nullptr;
    auto stream = streams_.front();
    streams_.erase(streams_.begin());
    return stream;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<io::IAsyncTimeoutStream>> streams_;
};

class SendMessage final : public io::IAsyncWriteHandler {
 public:
  explicit SendMessage(const std::string& text) : buffer_(text.begin(), text.end()) {}
  void writeCompleted(const io::ErrorCode& error) override { done.set_value(error); }
  base::SecureBytes& getBuffer() override { return buffer_; }
  std::promise<io::ErrorCode> done;

 private:
  base::SecureBytes buffer_;
};

class TLSStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    server_ = new Identity(makeIdentity(*dir_, "server", "prime256v1", "IP:127.0.0.1"));
    client_ = new Identity(makeIdentity(*dir_, "client"));
    other_ = new Identity(makeIdentity(*dir_, "other"));
  }
  static void TearDownTestSuite() {
    delete other_;
    delete client_;
    delete server_;
    delete dir_;
  }

  void TearDown() override {
    for (auto& peer : peers_) peer->stop();
    peers_.clear();
  }

  std::shared_ptr<TestPeerServer> startPeer(std::vector<const Identity*> allowed,
                                            TestPeerOptions options = {}) {
    options.token = server_->token;
    std::vector<std::vector<unsigned char>> keys;
    for (const auto* identity : allowed) keys.push_back(identity->publicKey);
    options.allowedKeys = AllowedPublicKeySet::createFromEncodings(keys);
    auto peer = TestPeerServer::create(context_, options);
    peer->start();
    peers_.push_back(peer);
    return peer;
  }

  // A TLS client stream to the port, presenting `identity` (none when null), handshake done.
  std::shared_ptr<ITLSStream> connectClient(std::uint16_t port, const Identity* identity,
                                            io::ErrorCode* handshakeError) {
    Connection tcp = connectTcp(context_, "127.0.0.1", port);
    EXPECT_FALSE(tcp.error) << tcp.error.message();
    if (tcp.error) return nullptr;
    owners_.push_back(tcp.owner);
    auto settings = TLSClientContextSettings::createSettings();
    settings->setHostName("127.0.0.1");
    settings->setTrustedRootCertificates({server_->certificate});
    if (identity != nullptr) settings->setAuthenticationToken(identity->token);
    auto tls = SecureIOFactory::createAsyncTLSClientStream(nullptr, context_, tcp.stream, settings);
    *handshakeError = handshake(*tls);
    return tls;
  }

  // A key-based server stream of ours and our client to it over one loopback connection, the
  // handshake not started.
  struct StreamPair {
    std::shared_ptr<io::IAsyncSocketServer> listener;
    std::shared_ptr<ITLSStream> server;
    std::shared_ptr<ITLSStream> client;
    std::shared_ptr<void> owner;  // keeps the client's connection object alive
  };
  // Both ends' handshakes, the server's on a thread of its own.
  static ::testing::AssertionResult handshakeBoth(ITLSStream& server, ITLSStream& client) {
    auto serverDone = std::async(std::launch::async, [&] { return handshake(server); });
    const io::ErrorCode clientError = handshake(client);
    const io::ErrorCode serverError = serverDone.get();
    if (!clientError && !serverError) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "client: " << clientError.message()
                                         << ", server: " << serverError.message();
  }

  StreamPair openPair() {
    StreamPair pair;
    auto accepted = std::make_shared<AcceptQueue>();
    pair.listener = io::SocketFactory::createAsyncSocketServer(context_, accepted, {"127.0.0.1"},
                                                               0, io::SocketOptions());
    pair.listener->start();
    Connection tcp = connectTcp(context_, "127.0.0.1", pair.listener->getPort());
    EXPECT_FALSE(tcp.error);
    auto serverTcp = accepted->next();
    EXPECT_TRUE(serverTcp);
    if (tcp.error || !serverTcp) return pair;
    pair.owner = tcp.owner;
    auto settings = TLSKeyBasedServerContextSettings::createSettings();
    settings->setAuthenticationToken(server_->token);
    settings->setAllowedClientPublicKeys(
        AllowedPublicKeySet::createFromEncodings({client_->publicKey}));
    pair.server =
        SecureIOFactory::createAsyncKeyBasedTLSServerStream(nullptr, context_, serverTcp, settings);
    auto clientSettings = TLSClientContextSettings::createSettings();
    clientSettings->setHostName("127.0.0.1");
    clientSettings->setTrustedRootCertificates({server_->certificate});
    clientSettings->setAuthenticationToken(client_->token);
    pair.client =
        SecureIOFactory::createAsyncTLSClientStream(nullptr, context_, tcp.stream, clientSettings);
    return pair;
  }

  const std::shared_ptr<io::IIOContext> context_ = io::IOContextFactory::createIOContext(4, 0);
  std::vector<std::shared_ptr<TestPeerServer>> peers_;
  // The connection objects own their streams.
  std::vector<std::shared_ptr<void>> owners_;
  static TempDir* dir_;
  static Identity* server_;
  static Identity* client_;
  static Identity* other_;
};

TempDir* TLSStreamTest::dir_ = nullptr;
Identity* TLSStreamTest::server_ = nullptr;
Identity* TLSStreamTest::client_ = nullptr;
Identity* TLSStreamTest::other_ = nullptr;

TEST_F(TLSStreamTest, OpenSSLClientIsAdmittedOnlyWithAListedKey) {
  struct Case {
    const char* name;
    const Identity* identity;  // null: no client certificate
    std::vector<const Identity*> allowed;
    const char* version;
    bool admitted;
    const char* serverError;  // part of the server's handshake error
  };
  const std::vector<Case> cases = {
      {"listed key, TLS 1.3", client_, {other_, client_}, "-tls1_3", true, ""},
      {"listed key, TLS 1.2", client_, {client_}, "-tls1_2", true, ""},
      {"unlisted key, TLS 1.3", other_, {client_}, "-tls1_3", false, "client key not admitted"},
      {"unlisted key, TLS 1.2", other_, {client_}, "-tls1_2", false, "client key not admitted"},
      {"empty set", client_, {}, "-tls1_3", false, "client key not admitted"},
      {"no certificate", nullptr, {client_}, "-tls1_3", false, "certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = startPeer(c.allowed);
    std::vector<std::string> argv = {"openssl",  "s_client",
                                     "-connect", "127.0.0.1:" + std::to_string(peer->getPort()),
                                     c.version,  "-verify_return_error",
                                     "-CAfile",  server_->certificatePath};
    if (c.identity != nullptr) {
      argv.insert(argv.end(), {"-cert", c.identity->certificatePath, "-key", c.identity->keyPath});
    }
    // A refused TLS 1.3 client learns it only after its handshake: it must read on until the
    // server's alert and close (an admitted one ends at the end of its input).
    if (!c.admitted) argv.push_back("-ign_eof");
    std::string output;
    const int status = runProgram(argv, &output);
    ASSERT_TRUE(peer->waitFor(
        [](const TestPeerCounters& n) { return n.handshakesOk + n.handshakesFailed > 0; }, kWait));
    const TestPeerCounters counters = peer->getCounters();
    if (c.admitted) {
      EXPECT_EQ(counters.handshakesOk, 1u) << output;
      EXPECT_EQ(status, 0) << output;
      continue;
    }
    EXPECT_EQ(counters.handshakesOk, 0u);
    ASSERT_EQ(peer->getHandshakeErrors().size(), 1u);
    EXPECT_NE(peer->getHandshakeErrors()[0].find(c.serverError), std::string::npos)
        << peer->getHandshakeErrors()[0];
    // The client sees an alert, not a session.
    EXPECT_NE(output.find("alert"), std::string::npos) << output;
  }
}

TEST_F(TLSStreamTest, ExtensionsEchoAndRelayOverOurClient) {
  auto target = startEchoTarget(context_, "127.0.0.2");
  auto peer = startPeer({client_});
  io::ErrorCode error;
  auto tls = connectClient(peer->getPort(), client_, &error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(tls->getProtocolVersion(), "TLSv1.3");
  // Our ciphers put AES-128-GCM first and the server prefers its own order.
  EXPECT_EQ(tls->getCipherName(), "TLS_AES_128_GCM_SHA256");
  ASSERT_TRUE(tls->getPeerCertificate().has_value());
  EXPECT_TRUE(tls->getPeerCertificate().value()->equals(*server_->certificate));

  auto exchange = io::StreamFactory::createMultiplexClientExchange(
      context_, "zrb", io::StreamFactory::messageStream(tls));
  exchange->start();
  struct Case {
    const char* name;
    std::string first;
    std::size_t bytes;
  };
  const std::vector<Case> cases = {
      {"echo beyond one window", "echo", 700 * 1024},
      {"relay to a target", "127.0.0.2:" + std::to_string(target->getPort()), 300 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto extension = exchange->openExtension();
    auto stream = extension->getStream();
    auto message = std::make_shared<SendMessage>(c.first);
    auto sent = message->done.get_future();
    io::StreamFactory::messageStream(stream)->send(message);
    ASSERT_EQ(sent.wait_for(kWait), std::future_status::ready);
    ASSERT_FALSE(sent.get());
    const auto data = patternBytes(c.bytes, 11);
    auto writer = std::async(std::launch::async, [&] { return writeAll(*stream, data); });
    const ReadResult echo = readExactly(*stream, data.size());
    EXPECT_FALSE(writer.get());
    ASSERT_FALSE(echo.error) << echo.error.message();
    EXPECT_TRUE(echo.bytes == data);
    extension->close();
  }
  std::promise<io::ErrorCode> pinged;
  exchange->ping([&](const io::ErrorCode& e) { pinged.set_value(e); });
  auto pong = pinged.get_future();
  ASSERT_EQ(pong.wait_for(kWait), std::future_status::ready);
  EXPECT_FALSE(pong.get());
  exchange->close();
  // The peer's session ends with ours (before the context goes, so nothing is left pending).
  EXPECT_TRUE(peer->waitFor([](const TestPeerCounters& n) { return n.sessionsEnded == 1; }, kWait));
  target->stop();
}

TEST_F(TLSStreamTest, StreamContract) {
  StreamPair pair = openPair();
  ASSERT_TRUE(pair.server && pair.client);
  auto& listener = pair.listener;
  auto& server = pair.server;
  auto& client = pair.client;

  // Nothing flows before the handshake.
  EXPECT_EQ(readSome(*server, 10).error, makeErrorCode(TLSError::kHandshakeNotDone));
  EXPECT_EQ(writeAll(*client, {1}), makeErrorCode(TLSError::kHandshakeNotDone));

  EXPECT_TRUE(handshakeBoth(*server, *client));
  EXPECT_TRUE(server->isHandshakeComplete());
  EXPECT_THROW(server->handshake(nullptr), exception::IllegalArgumentException);
  ASSERT_TRUE(server->getPeerCertificate().has_value());

  // A read returns what has arrived (many records at once), never more than asked. The write
  // goes on while the server reads: it ends only once the socket buffers took it all.
  const auto data = patternBytes(100000, 5);
  auto writer = std::async(std::launch::async, [&] { return writeAll(*client, data); });
  const ReadResult first = readSome(*server, 10);
  ASSERT_FALSE(first.error);
  EXPECT_EQ(first.bytes.size(), 10u);
  const ReadResult rest = readExactly(*server, data.size() - 10);
  EXPECT_FALSE(writer.get());
  ASSERT_FALSE(rest.error);
  EXPECT_TRUE(std::equal(rest.bytes.begin(), rest.bytes.end(), data.begin() + 10));

  // A pending read ends with operation_aborted when its stream is closed (the peer is open and
  // silent, so nothing else could end it); the closed side is closed at once.
  auto pending = startRead(*client, 10);
  client->close();
  EXPECT_FALSE(client->isOpen());
  ASSERT_EQ(pending.wait_for(kWait), std::future_status::ready);
  const io::ErrorCode aborted = pending.get().error;
  EXPECT_TRUE(io::ErrorCodeUtil::isCanceledError(aborted)) << aborted.message();
  EXPECT_TRUE(io::ErrorCodeUtil::isCanceledError(readSome(*client, 10).error));

  // close_notify ends the peer's reading with eof.
  const ReadResult end = readSome(*server, 10);
  EXPECT_STREQ(end.error.category(), "asio.misc") << end.error.message();  // eof
  EXPECT_TRUE(io::ErrorCodeUtil::isConnectionClosedError(end.error)) << end.error.message();
  EXPECT_FALSE(server->isReadable());
  EXPECT_TRUE(server->isOpen());
  server->close();
  listener->stop();
}

TEST_F(TLSStreamTest, ReadsAfterIdleWaitsDeliverEveryByteInOrder) {
  // After each wait the stream reads into a small buffer first and into the full one only once
  // a read fills it: exchanges whose records end just below, at and above that first buffer,
  // and bulk ones, each after the stream went idle, must arrive whole, in both directions.
  StreamPair pair = openPair();
  ASSERT_TRUE(pair.server && pair.client);
  ASSERT_TRUE(handshakeBoth(*pair.server, *pair.client));
  struct Case {
    const char* name;
    std::size_t bytes;
  };
  const std::vector<Case> cases = {
      {"one byte", 1},
      {"a record below the first buffer", 4000},
      {"a record that fills the first buffer", 4096 - 22},
      {"a record just beyond the first buffer", 4096},
      {"one whole record", 16384},
      {"a record and a byte", 16385},
      {"many records", 600000},
      {"one byte again", 1},
  };
  unsigned seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool towardsServer : {true, false}) {
      SCOPED_TRACE(towardsServer ? "client to server" : "server to client");
      ITLSStream& writer = towardsServer ? *pair.client : *pair.server;
      ITLSStream& reader = towardsServer ? *pair.server : *pair.client;
      const auto data = patternBytes(c.bytes, ++seed);
      auto written = std::async(std::launch::async, [&] { return writeAll(writer, data); });
      const ReadResult got = readExactly(reader, data.size());
      ASSERT_FALSE(written.get());
      ASSERT_FALSE(got.error) << got.error.message();
      EXPECT_TRUE(got.bytes == data);
    }
  }
  pair.client->close();
  pair.server->close();
  pair.listener->stop();
}

// Reads into one buffer kept from read to read, as the multiplexed exchange does; notes the
// buffer's capacity when each read completes.
class KeptBufferReader final : public io::IAsyncReadHandler {
 public:
  void readCompleted(const io::ErrorCode& error) override {
    capacity = buffer.capacity();
    promise.set_value(ReadResult{error, buffer});
  }
  base::SecureBytes& getBuffer() override { return buffer; }
  ReadResult read(ITLSStream& stream, std::size_t maxBytes) {
    promise = {};
    auto future = promise.get_future();
    stream.read(maxBytes, shared_from_this());
    if (future.wait_for(kWait) != std::future_status::ready) {
      ADD_FAILURE() << "read did not end in time";
      return {};
    }
    return future.get();
  }
  std::shared_ptr<KeptBufferReader> shared_from_this() { return self.lock(); }
  std::weak_ptr<KeptBufferReader> self;
  base::SecureBytes buffer;
  std::size_t capacity = 0;
  std::promise<ReadResult> promise;
};

TEST_F(TLSStreamTest, AReaderThatWaitsLongGivesItsLargeBufferBack) {
  // A bulk reader keeps its buffer while data flows; once a read has waited for the socket
  // longer than the quiet delay, the large buffer goes, and reading goes on unharmed.
  StreamPair pair = openPair();
  ASSERT_TRUE(pair.server && pair.client);
  ASSERT_TRUE(handshakeBoth(*pair.server, *pair.client));
  auto reader = std::make_shared<KeptBufferReader>();
  reader->self = reader;
  unsigned seed = 0;
  auto transfer = [&](std::size_t bytes) {
    const auto data = patternBytes(bytes, ++seed);
    auto written = std::async(std::launch::async, [&] { return writeAll(*pair.client, data); });
    base::SecureBytes got;
    std::size_t largest = 0;
    while (got.size() < data.size()) {
      const ReadResult part = reader->read(*pair.server, 256 * 1024);
      if (part.error || part.bytes.empty()) {
        ADD_FAILURE() << part.error.message();
        break;
      }
      got.insert(got.end(), part.bytes.begin(), part.bytes.end());
      largest = std::max(largest, reader->capacity);
    }
    EXPECT_FALSE(written.get());
    EXPECT_TRUE(got == data);
    return largest;
  };
  EXPECT_GT(transfer(600000), AsyncTLSStream::kKeptWaitingReadBytes);
  // Each read below waits beyond the quiet delay before its bytes come. Nothing marks the
  // release from outside, so the read that ends shows whether it happened: a loaded machine may
  // run the timer late, and the next read waits twice as long, until the guard ends the test.
  auto pause = AsyncTLSStream::kQuietReadDelay * 5;
  const auto guard = std::chrono::steady_clock::now() + kWait;
  bool released = false;
  while (!released && std::chrono::steady_clock::now() < guard) {
    auto pending =
        std::async(std::launch::async, [&] { return reader->read(*pair.server, 1000); });
    std::this_thread::sleep_for(pause);
    pause *= 2;
    const auto few = patternBytes(10, ++seed);
    ASSERT_FALSE(writeAll(*pair.client, few));
    const ReadResult got = pending.get();
    ASSERT_FALSE(got.error) << got.error.message();
    EXPECT_TRUE(got.bytes == few);
    released = reader->capacity <= AsyncTLSStream::kKeptWaitingReadBytes;
  }
  EXPECT_TRUE(released) << "capacity " << reader->capacity;
  transfer(600000);
  pair.client->close();
  pair.server->close();
  pair.listener->stop();
}

TEST_F(TLSStreamTest, PeerCertificatesAreReportedOnlyAfterASuccessfulHandshake) {
  struct Case {
    const char* name;
    const Identity* clientIdentity;
    std::vector<const Identity*> allowed;
    std::string host;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"admitted", client_, {client_}, "127.0.0.1", true},
      // Anyone may present another user's certificate without its key: a refused one is
      // nobody's.
      {"refused key", other_, {client_}, "127.0.0.1", false},
      {"server name does not match", client_, {client_}, "127.0.0.2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpPair tcp = connectTcpPair(context_);
    ASSERT_TRUE(tcp.server);
    auto serverSettings = TLSKeyBasedServerContextSettings::createSettings();
    serverSettings->setAuthenticationToken(server_->token);
    std::vector<std::vector<unsigned char>> keys;
    for (const auto* identity : c.allowed) keys.push_back(identity->publicKey);
    serverSettings->setAllowedClientPublicKeys(AllowedPublicKeySet::createFromEncodings(keys));
    auto server = SecureIOFactory::createAsyncKeyBasedTLSServerStream(nullptr, context_,
                                                                      tcp.server, serverSettings);
    auto clientSettings = TLSClientContextSettings::createSettings();
    clientSettings->setHostName(c.host);
    clientSettings->setTrustedRootCertificates({server_->certificate});
    clientSettings->setAuthenticationToken(c.clientIdentity->token);
    auto client = SecureIOFactory::createAsyncTLSClientStream(nullptr, context_,
                                                              tcp.client.stream, clientSettings);
    auto serverDone = std::async(std::launch::async, [&] { return handshake(*server); });
    const io::ErrorCode clientError = handshake(*client);
    const io::ErrorCode serverError = serverDone.get();
    if (c.admitted) {
      ASSERT_FALSE(serverError) << serverError.message();
      ASSERT_FALSE(clientError) << clientError.message();
      ASSERT_TRUE(server->getPeerCertificate().has_value());
      EXPECT_TRUE(server->getPeerCertificate().value()->equals(*c.clientIdentity->certificate));
      ASSERT_TRUE(client->getPeerCertificate().has_value());
      EXPECT_TRUE(client->getPeerCertificate().value()->equals(*server_->certificate));
      continue;
    }
    EXPECT_TRUE(serverError);
    EXPECT_FALSE(server->getPeerCertificate().has_value());
    if (clientError) {
      EXPECT_FALSE(client->getPeerCertificate().has_value());
    }
  }
}

TEST_F(TLSStreamTest, ClientWithoutHostNameIsRefusedUnlessItChoosesTheChainOnlyCheck) {
  TcpPair tcp = connectTcpPair(context_);
  ASSERT_TRUE(tcp.server);
  auto clientSettings = TLSClientContextSettings::createSettings();
  clientSettings->setTrustedRootCertificates({server_->certificate});
  clientSettings->setAuthenticationToken(client_->token);
  EXPECT_THROW(
      SecureIOFactory::createAsyncTLSClientStream(nullptr, context_, tcp.client.stream,
                                                  clientSettings),
      exception::IllegalArgumentException);

  clientSettings->setChainOnlyVerification(true);
  auto client = SecureIOFactory::createAsyncTLSClientStream(nullptr, context_, tcp.client.stream,
                                                            clientSettings);
  auto serverSettings = TLSKeyBasedServerContextSettings::createSettings();
  serverSettings->setAuthenticationToken(server_->token);
  serverSettings->setAllowedClientPublicKeys(
      AllowedPublicKeySet::createFromEncodings({client_->publicKey}));
  auto server = SecureIOFactory::createAsyncKeyBasedTLSServerStream(nullptr, context_, tcp.server,
                                                                    serverSettings);
  EXPECT_TRUE(handshakeBoth(*server, *client));
}

TEST_F(TLSStreamTest, HandshakeTimeLimit) {
  TestPeerOptions options;
  options.handshakeTimeoutMs = 300;
  auto peer = startPeer({client_}, options);
  // The start of a ClientHello record announcing 200 bytes, followed by its body.
  base::SecureBytes trickled = {0x16, 0x03, 0x01, 0x00, 0xc8, 0x01, 0x00, 0x00, 0xc4, 0x03, 0x03};
  trickled.resize(5 + 200, 0x2a);
  struct Case {
    const char* name;
    base::SecureBytes sent;  // what the client sends
    // 0: all at once, then the client stalls; else one byte per interval, each well within
    // the limit, so that only a limit on the whole handshake cuts the client off.
    std::chrono::milliseconds interval;
  };
  const std::vector<Case> cases = {
      {"silent client", {}, 0ms},
      {"half a ClientHello", {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00}, 0ms},
      {"ClientHello trickled a byte at a time", trickled, 100ms},
  };
  std::uint64_t failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection tcp = connectTcp(context_, "127.0.0.1", peer->getPort());
    ASSERT_FALSE(tcp.error);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> sentBytes{0};
    std::thread trickler;
    if (c.interval == 0ms) {
      if (!c.sent.empty()) {
        ASSERT_FALSE(writeAll(*tcp.stream, c.sent));
      }
    } else {
      trickler = std::thread([&] {
        for (const unsigned char byte : c.sent) {
          if (stop || writeAll(*tcp.stream, base::SecureBytes{byte})) return;
          ++sentBytes;
          std::this_thread::sleep_for(c.interval);
        }
      });
    }
    ++failures;
    const bool failed = peer->waitFor(
        [&](const TestPeerCounters& n) { return n.handshakesFailed == failures; }, kWait);
    stop = true;
    if (trickler.joinable()) trickler.join();
    ASSERT_TRUE(failed);
    const std::string error = peer->getHandshakeErrors().back();
    EXPECT_NE(error.find("timed out"), std::string::npos) << error;
    if (c.interval != 0ms) {
      // Cut off at the limit, long before the record was complete.
      EXPECT_LT(sentBytes.load(), c.sent.size() / 2);
    }
    // The server has closed the connection.
    EXPECT_TRUE(io::ErrorCodeUtil::isConnectionClosedError(readSome(*tcp.stream, 10).error));
  }
}

TEST_F(TLSStreamTest, RefusedClientLearnsItOnItsFirstRead) {
  auto peer = startPeer({client_});
  io::ErrorCode error;
  auto tls = connectClient(peer->getPort(), other_, &error);
  ASSERT_TRUE(tls);
  // TLS 1.3: the client finishes first; the server's alert ends its first read.
  if (!error) {
    const ReadResult read = readSome(*tls, 10);
    EXPECT_TRUE(read.error);
    EXPECT_STREQ(read.error.category(), "asio.ssl") << read.error.message();
  }
  EXPECT_FALSE(tls->isOpen());
  ASSERT_TRUE(
      peer->waitFor([](const TestPeerCounters& n) { return n.handshakesFailed == 1; }, kWait));
}

}  // namespace
}  // namespace quarn::secureio::testing
