// The target relay through the real handler: far more than one block both ways, the end of data
// passed on in each direction, and what happens when the target stops taking bytes.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "GatewayTestSupport.h"
#include "quarn/io/net/ErrorCodeUtil.h"
#include "support/RequiredPeer.h"

namespace zrb::core::testing {
namespace {

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gateway_.handler().setACL(gateway_.defaultACL());
    client_ = gateway_.connect(0);
    ASSERT_TRUE(client_->isConnected()) << client_->getError().message();
  }

  Gateway gateway_;
  std::unique_ptr<testclient::TestClient> client_;
};

TEST_F(RelayTest, ManyBlocksBothWaysAndTheClientsEndComesBackAfterTheLastByte) {
  // Several extensions at once, each sending far more than a block (and more than a window)
  // before ending its side: every byte must come back, then the end.
  constexpr std::size_t kBytes = 3 * 1024 * 1024 + 123;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (unsigned i = 0; i < 4; ++i) {
    auto extension = client_->openExtension(target(kTargetAddress, gateway_.echoPort(i % 2)));
    threads.emplace_back([&, extension, i] {
      const auto sent = testclient::patternBytes(kBytes, i);
      std::thread writer([&] {
        if (!client_->writeAll(*extension->getStream(), sent)) extension->shutdownWrite();
      });
      const auto echoed = client_->readToEnd(*extension->getStream());
      writer.join();
      if (echoed.bytes == sent && quarn::io::ErrorCodeUtil::isEndOfStream(echoed.error)) ++good;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(4, good.load());
  client_->close();
  EXPECT_TRUE(gateway_.waitUntilIdle());
}

TEST_F(RelayTest, TheTestClientProgramRelaysThroughTheGateway) {
  std::string output;
  const int status = quarn::secureio::testing::runProgram(
      {ZRB_TEST_CLIENT, "--port", std::to_string(gateway_.port()), "--key",
       gateway_.user(1).keyPath, "--cert", gateway_.user(1).certificatePath, "--ca",
       gateway_.gatewayIdentity().certificatePath, "--target",
       testing::target(kTargetAddress, gateway_.echoPort(0)), "--extensions", "16", "--bytes",
       "1000000"},
      &output);
  EXPECT_EQ(0, status) << output;
  EXPECT_NE(std::string::npos, output.find("OK 16 1000000")) << output;

  // Refused: a target its entry does not allow.
  const int refused = quarn::secureio::testing::runProgram(
      {ZRB_TEST_CLIENT, "--port", std::to_string(gateway_.port()), "--key",
       gateway_.user(1).keyPath, "--cert", gateway_.user(1).certificatePath, "--ca",
       gateway_.gatewayIdentity().certificatePath, "--target",
       testing::target(kTargetAddress, gateway_.echoPort(1))},
      &output);
  EXPECT_EQ(1, refused) << output;
  EXPECT_NE(std::string::npos, output.find("FAIL 1 of 1 extensions did not echo")) << output;
}

TEST_F(RelayTest, AfterTheTargetHasGoneTheClientsBytesAreRefusedNotSwallowed) {
  SilentTarget closing(gateway_.targetContext(), /*closeAtOnce=*/true);
  gateway_.handler().setACL(makeACL({{&gateway_.user(0), {{"any", {kTargetAddress, {0}}}}}}));
  LogCapture log;
  auto extension = client_->openExtension(target(kTargetAddress, closing.port()));
  // The target's end reaches the client as the end of the extension's data ...
  const auto end = client_->readToEnd(*extension->getStream());
  EXPECT_TRUE(end.bytes.empty());
  EXPECT_TRUE(quarn::io::ErrorCodeUtil::isEndOfStream(end.error)) << end.error.message();
  // ... and bytes the client still sends fail toward the target, which ends the extension:
  // the client's writes fail instead of filling a window that nobody reads any more.
  const auto block = testclient::patternBytes(64 * 1024, 2);
  quarn::io::ErrorCode error;
  for (int i = 0; i < 64 && !error; ++i) error = client_->writeAll(*extension->getStream(), block);
  EXPECT_TRUE(error) << "all writes went through";
  EXPECT_FALSE(quarn::io::ErrorCodeUtil::isTimeoutError(error)) << error.message();
  EXPECT_TRUE(log.waitFor("writer: 'trunk side' error on write for user ["));
}

TEST_F(RelayTest, AWriteThatFailsTowardTheTargetEndsBothSides) {
  SilentTarget silent(gateway_.targetContext());
  gateway_.handler().setACL(makeACL({{&gateway_.user(0), {{"any", {kTargetAddress, {0}}}}}}));
  LogCapture log;
  // The target never reads: once the socket buffers are full, the write limit ends the write.
  auto extension = client_->openExtension(target(kTargetAddress, silent.port()) + "|3000|0|300");
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    const auto block = testclient::patternBytes(256 * 1024, 1);
    while (!client_->writeAll(*extension->getStream(), block)) {
    }
    writing = false;
  });
  // The client learns that its bytes were not delivered: the gateway ends the extension.
  const auto result = client_->readToEnd(*extension->getStream());
  EXPECT_TRUE(quarn::io::ErrorCodeUtil::isConnectionClosedError(result.error))
      << result.error.message();
  EXPECT_TRUE(log.waitFor("writer: 'trunk side' error on write for user ["));
  client_->close();
  writer.join();
  EXPECT_FALSE(writing.load());
  EXPECT_EQ(1u, silent.accepted());
}

}  // namespace
}  // namespace zrb::core::testing

namespace zrb::core::testing {
namespace {

// A target we did not write: Python's HTTP server on 127.0.0.2, serving a file far larger than
// a block. It answers an HTTP/1.0 request and then ends the connection itself: the whole file,
// then the end, must reach the client.
TEST(RelayToARealServerTest, AnHTTPServersAnswerAndItsEndReachTheClient) {
  ZRB_REQUIRE_PEER(zrb::testing::commandFound("python3"), "python3");
  Gateway gateway;
  const std::string file = gateway.tempDir().file("served.bin");
  const auto content = testclient::patternBytes(3 * 1024 * 1024 + 7, 11);
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
  }
  quarn::secureio::testing::ChildProcess server(
      {"python3", "-u", "-m", "http.server", "0", "--bind", kTargetAddress, "--directory",
       std::filesystem::path(file).parent_path().string()},
      true);
  std::uint16_t port = 0;
  while (auto line = server.readLine()) {
    const auto at = line->find(" port ");
    if (line->rfind("Serving HTTP", 0) == 0 && at != std::string::npos) {
      port = static_cast<std::uint16_t>(std::stoul(line->substr(at + 6)));
      break;
    }
  }
  ASSERT_NE(0, port) << "the HTTP server did not start";
  gateway.handler().setACL(makeACL({{&gateway.user(0), {{"web", {kTargetAddress, {port}}}}}}));
  auto client = gateway.connect(0);
  ASSERT_TRUE(client->isConnected());
  auto extension = client->openExtension(target(kTargetAddress, port));
  const std::string request = "GET /served.bin HTTP/1.0\r\nHost: target\r\n\r\n";
  ASSERT_FALSE(client->writeAll(*extension->getStream(),
                                quarn::base::SecureBytes(request.begin(), request.end())));
  const auto answer = client->readToEnd(*extension->getStream());
  EXPECT_TRUE(quarn::io::ErrorCodeUtil::isEndOfStream(answer.error)) << answer.error.message();
  const std::string text(answer.bytes.begin(), answer.bytes.end());
  ASSERT_EQ(0u, text.rfind("HTTP/1.0 200", 0)) << text.substr(0, 200);
  const auto body = text.find("\r\n\r\n");
  ASSERT_NE(std::string::npos, body);
  EXPECT_TRUE(quarn::base::SecureBytes(answer.bytes.begin() + static_cast<std::ptrdiff_t>(body + 4),
                                       answer.bytes.end()) == content);
  client->close();
  EXPECT_TRUE(gateway.waitUntilIdle());
}

}  // namespace
}  // namespace zrb::core::testing
