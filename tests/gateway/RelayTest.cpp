// The target relay through the real handler: far more than one block both ways, the end of data
// passed on in each direction, and what happens when the target stops taking bytes.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "GatewayTestSupport.h"
#include "quarn/io/net/ErrorCodeUtil.h"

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
