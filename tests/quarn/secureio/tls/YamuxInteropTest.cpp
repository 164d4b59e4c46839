// The exchange over our TLS streams against an independent yamux implementation (the Go peer,
// tests/tools/yamux-peer): our server with the Go client, our client with the Go server, and
// the test peer program relaying to a target.

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <sstream>
#include <thread>

#include "TestPeerServer.h"
#include "TlsTestSupport.h"
#include "quarn/io/net/ErrorCodeUtil.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/io/yamux/StreamFactory.h"
#include "quarn/secureio/tls/SecureIOFactory.h"
#include "support/RequiredPeer.h"

namespace quarn::secureio::testing {
namespace {

using zrb::testpeer::TestPeerCounters;
using zrb::testpeer::TestPeerOptions;
using zrb::testpeer::TestPeerServer;

bool haveGoPeer() { return ::access(ZRB_YAMUX_PEER, X_OK) == 0; }

class YamuxInteropTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    server_ = new Identity(makeIdentity(*dir_, "server", "prime256v1", "IP:127.0.0.1"));
    client_ = new Identity(makeIdentity(*dir_, "client"));
  }
  static void TearDownTestSuite() {
    delete client_;
    delete server_;
    delete dir_;
  }
  void SetUp() override {
    ZRB_REQUIRE_PEER(haveGoPeer(), "the Go yamux peer (built only where go is found)");
  }
  void TearDown() override {
    if (peer_) peer_->stop();
    // Handlers may still hold the server; stopping the context first makes sure that nothing
    // made on it is destroyed on one of its own threads.
    context_->stop();
  }

  void startPeer(bool firstMessage = false, const io::MultiplexSettings& multiplex = {}) {
    TestPeerOptions options;
    options.multiplex = multiplex;
    options.token = server_->token;
    options.allowedKeys = AllowedPublicKeySet::createFromEncodings({client_->publicKey});
    options.firstMessage = firstMessage;
    peer_ = TestPeerServer::create(context_, options);
    peer_->start();
  }

  std::vector<std::string> goClient(const std::string& mode, std::uint16_t port) const {
    return {ZRB_YAMUX_PEER, mode,
            "-addr",        "127.0.0.1:" + std::to_string(port),
            "-cert",        client_->certificatePath,
            "-key",         client_->keyPath,
            "-server-pin",  server_->certificatePath,
            "-timeout",     "60s"};
  }

  const std::shared_ptr<io::IIOContext> context_ = io::IOContextFactory::createIOContext(4, 0);
  std::shared_ptr<TestPeerServer> peer_;
  static TempDir* dir_;
  static Identity* server_;
  static Identity* client_;
};

TempDir* YamuxInteropTest::dir_ = nullptr;
Identity* YamuxInteropTest::server_ = nullptr;
Identity* YamuxInteropTest::client_ = nullptr;

TEST_F(YamuxInteropTest, GoClientTransfersOnManyConcurrentStreams) {
  startPeer();
  struct Case {
    const char* name;
    std::vector<std::string> extra;
  };
  const std::vector<Case> cases = {
      {"64 streams beyond the window, TLS 1.3", {"-streams", "64", "-bytes", "400000"}},
      {"8 streams of 2 MiB, TLS 1.2", {"-streams", "8", "-bytes", "2097152", "-tls12"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto argv = goClient("client", peer_->getPort());
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    std::string output;
    EXPECT_EQ(runProgram(argv, &output), 0) << output;
  }
  EXPECT_EQ(peer_->getCounters().sessionsFailedByProtocol, 0u);
}

// The peak of received bytes buffered on the context, from its state text.
std::size_t bufferedPeak(io::IIOContext& context) {
  const std::string state = context.getStateText();
  const auto at = state.find("(peak ");
  return at == std::string::npos ? 0 : std::stoul(state.substr(at + 6));
}

TEST_F(YamuxInteropTest, SlowReaderOfEchoTargetsKeepsFlowingAtTheBufferBudget) {
  // Echo services answer each block before they read the next. The client reads nothing for a
  // while, so the answers fill its windows, the services stop reading and the session's buffers
  // fill up to near the budget. Then it reads: its window updates must still be read from the
  // connection, or nothing would move again.
  io::MultiplexSettings multiplex;
  multiplex.maxBufferedBytes = 20 * 1024 * 1024;
  multiplex.maxStreamWindow = 256 * 1024;  // no growth: 64 windows stay below the budget
  startPeer(false, multiplex);
  auto argv = goClient("client", peer_->getPort());
  // 256 MiB cross the connection: where the socket buffers stay small (the kernel short of
  // memory) that takes half a minute, so the limits here only guard against a hang.
  argv.insert(argv.end(), {"-streams", "64", "-bytes", "2097152", "-read-delay", "1s",
                           "-timeout", "300s"});
  std::string output;
  EXPECT_EQ(runProgram(argv, &output, std::chrono::minutes(5)), 0) << output;
  const std::size_t peak = bufferedPeak(*context_);
  EXPECT_GE(peak, multiplex.maxBufferedBytes / 2) << context_->getStateText();
  EXPECT_LE(peak, multiplex.maxBufferedBytes) << context_->getStateText();
}

TEST_F(YamuxInteropTest, GoRawFramesAreServed) {
  startPeer();
  for (const char* name : {"data-syn", "half-close", "reset", "ping"}) {
    SCOPED_TRACE(name);
    auto argv = goClient("raw", peer_->getPort());
    argv.insert(argv.end(), {"-case", name});
    std::string output;
    EXPECT_EQ(runProgram(argv, &output), 0) << output;
  }
}

TEST_F(YamuxInteropTest, GoClientsNormalGoAwayLetsItsOpenStreamFinishAndResetsNewOnes) {
  startPeer();
  auto argv = goClient("goaway", peer_->getPort());
  argv.insert(argv.end(), {"-bytes", "1048576"});
  std::string output;
  EXPECT_EQ(runProgram(argv, &output), 0) << output;
  EXPECT_EQ(peer_->getCounters().sessionsFailedByProtocol, 0u);
}

TEST_F(YamuxInteropTest, ProtocolViolationEndsOnlyThatSession) {
  startPeer();
  // A well-behaved session runs while others break the protocol.
  auto goodArgv = goClient("client", peer_->getPort());
  goodArgv.insert(goodArgv.end(), {"-streams", "8", "-bytes", "4194304"});
  ChildProcess good(goodArgv, true);
  const std::vector<std::string> violations = {"bad-version", "bad-type", "even-id", "dup-syn",
                                               "window-exceeded"};
  for (const auto& name : violations) {
    SCOPED_TRACE(name);
    auto argv = goClient("raw", peer_->getPort());
    argv.insert(argv.end(), {"-case", name});
    std::string output;
    EXPECT_EQ(runProgram(argv, &output), 0) << output;  // go away 1, then the end
  }
  std::string output;
  EXPECT_EQ(good.wait(&output), 0) << output;
  EXPECT_TRUE(peer_->waitFor(
      [&](const TestPeerCounters& n) { return n.sessionsFailedByProtocol == violations.size(); },
      kWait));
}

TEST_F(YamuxInteropTest, OurClientWithGoServer) {
  ChildProcess goServer({ZRB_YAMUX_PEER, "server", "-listen", "127.0.0.1:0", "-cert",
                         server_->certificatePath, "-key", server_->keyPath, "-client-pin",
                         client_->certificatePath, "-timeout", "120s"});
  const auto line = goServer.readLine();
  ASSERT_TRUE(line.has_value());
  ASSERT_EQ(line->rfind("LISTEN 127.0.0.1:", 0), 0u) << *line;
  const auto port = static_cast<std::uint16_t>(std::stoul(line->substr(line->rfind(':') + 1)));

  Connection tcp = connectTcp(context_, "127.0.0.1", port);
  ASSERT_FALSE(tcp.error);
  auto settings = TLSClientContextSettings::createSettings();
  settings->setHostName("127.0.0.1");
  settings->setTrustedRootCertificates({server_->certificate});
  settings->setAuthenticationToken(client_->token);
  auto tls = SecureIOFactory::createAsyncTLSClientStream(nullptr, context_, tcp.stream, settings);
  ASSERT_FALSE(handshake(*tls));
  auto exchange = io::StreamFactory::createMultiplexClientExchange(
      context_, "zrb", io::StreamFactory::messageStream(tls));
  exchange->start();

  // A stream that is reset leaves the others alone.
  auto doomed = exchange->openExtension();
  ASSERT_FALSE(writeAll(*doomed->getStream(), patternBytes(1000, 1)));
  doomed->reset();

  // Many streams at once, each beyond one window both ways, each half-closed after its data:
  // the echo must still arrive in full, then the server's FIN (eof).
  constexpr int kStreams = 24;
  constexpr std::size_t kBytes = 600 * 1024;
  std::vector<std::future<std::string>> results;
  for (int i = 0; i < kStreams; ++i) {
    results.push_back(std::async(std::launch::async, [&, i]() -> std::string {
      auto extension = exchange->openExtension();
      auto stream = extension->getStream();
      const auto data = patternBytes(kBytes, 100 + i);
      auto writer = std::async(std::launch::async, [&] {
        const io::ErrorCode error = writeAll(*stream, data);
        extension->shutdownWrite();
        return error;
      });
      const ReadResult echo = readExactly(*stream, data.size());
      const ReadResult end = readSome(*stream, 1);
      if (writer.get()) return "write failed";
      if (echo.error) return "echo failed: " + echo.error.message();
      if (!(echo.bytes == data)) return "echo differs";
      if (end.error.value() == 0 || !io::ErrorCodeUtil::isConnectionClosedError(end.error)) {
        return "no FIN after the echo: " + end.error.message();
      }
      return "";
    }));
  }
  for (auto& result : results) EXPECT_EQ(result.get(), "");

  std::promise<io::ErrorCode> pinged;
  exchange->ping([&](const io::ErrorCode& e) { pinged.set_value(e); });
  auto pong = pinged.get_future();
  ASSERT_EQ(pong.wait_for(kWait), std::future_status::ready);
  EXPECT_FALSE(pong.get());
  exchange->close();
  goServer.closeInput();
  EXPECT_EQ(goServer.wait(), 0);
}

TEST_F(YamuxInteropTest, TestPeerProgramRelaysToATarget) {
  auto target = startEchoTarget(context_, "127.0.0.2");
  const std::string allowed = dir_->file("allowed.pem");
  ASSERT_EQ(runProgram({"cp", client_->certificatePath, allowed}, nullptr), 0);
  ChildProcess program({ZRB_TEST_PEER, "--key", server_->keyPath, "--cert",
                        server_->certificatePath, "--allowed-keys", allowed, "--threads", "2",
                        "--watch-stdin"});
  const auto line = program.readLine();
  ASSERT_TRUE(line.has_value());
  std::istringstream words(*line);
  std::string listen, address;
  unsigned port = 0;
  words >> listen >> address >> port;
  ASSERT_EQ(listen, "LISTEN") << *line;

  for (const std::string& first :
       {std::string("echo"), "127.0.0.2:" + std::to_string(target->getPort())}) {
    SCOPED_TRACE(first);
    auto argv = goClient("client", static_cast<std::uint16_t>(port));
    argv.insert(argv.end(), {"-streams", "8", "-bytes", "300000", "-first", first});
    std::string output;
    EXPECT_EQ(runProgram(argv, &output), 0) << output;
  }
  program.closeInput();
  EXPECT_EQ(program.wait(), 0);
  target->stop();
}

}  // namespace
}  // namespace quarn::secureio::testing
