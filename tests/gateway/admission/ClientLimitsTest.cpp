// What one client can hold of the gateway: the handshake phase ends at its time limit however
// the client trickles it, and a client that never reads (toward targets that never read either)
// pins no more buffered bytes than its session's budget, while other users' traffic goes on.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "GatewayTestSupport.h"
#include "quarn/io/yamux/StreamFactory.h"

namespace zrb::core::testing {
namespace {

using quarn::secureio::testing::connectTcp;

TEST(ClientLimitsTest, TheHandshakeLimitBoundsTheWholeHandshake) {
  Gateway gateway;
  gateway.handler().setACL(gateway.defaultACL());
  gateway.handler().setConnectionReadWriteTimeout(400);
  // The start of a ClientHello record announcing 200 bytes, then its body, one byte every
  // 100 ms: each read is well within the limit, only the whole handshake is not.
  quarn::base::SecureBytes hello = {0x16, 0x03, 0x01, 0x00, 0xc8, 0x01, 0x00, 0x00, 0xc4, 0x03, 0x03};
  hello.resize(5 + 200, 0x2a);
  LogCapture log;
  auto tcp = connectTcp(gateway.targetContext(), "127.0.0.1", gateway.port());
  ASSERT_FALSE(tcp.error);
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> sent{0};
  std::thread trickler([&] {
    for (const unsigned char byte : hello) {
      if (stop || quarn::secureio::testing::writeAll(*tcp.stream, {byte})) return;
      ++sent;
      std::this_thread::sleep_for(100ms);
    }
  });
  const bool cut = log.waitFor("Error in handshake: ");
  stop = true;
  trickler.join();
  ASSERT_TRUE(cut);
  EXPECT_EQ(1u, log.count("timed out"));
  EXPECT_LT(sent.load(), hello.size() / 4);
  EXPECT_EQ(0u, gateway.handler().getPendingHandshakeCount());
  EXPECT_EQ(gateway.handler().getReadWriteTimeout(), 600000u);
}

// The most received bytes the gateway's context has buffered at once (from its state text).
std::size_t bufferedPeak(const quarn::io::IIOContext& context) {
  const std::string state = context.getStateText();
  const auto at = state.find("(peak ");
  return at == std::string::npos ? 0 : std::stoul(state.substr(at + 6));
}

TEST(ClientLimitsTest, AClientThatNeverReadsPinsNoMoreThanItsSessionsBudget) {
  Gateway gateway;
  StalledTarget silent;
  gateway.handler().setACL(makeACL({
      {&gateway.user(0), {{"silent", {kTargetAddress, {silent.port()}}}}},
      {&gateway.user(1), {{"echo", {kTargetAddress, {gateway.echoPort(0)}}}}},
  }));
  auto hog = gateway.connect(0);
  auto other = gateway.connect(1);
  ASSERT_TRUE(hog->isConnected());
  ASSERT_TRUE(other->isConnected());
  // Far more than the budget in all: every extension is sent four windows, and nothing reads on
  // either end, so the bytes pile up wherever the gateway lets them. (The kernel's send buffers
  // toward the targets take a share that the gateway does not count.)
  constexpr int kExtensions = 200;
  constexpr std::size_t kBytesEach = 1024 * 1024;
  std::vector<std::shared_ptr<quarn::io::IMultiplexExtension>> extensions;
  for (int i = 0; i < kExtensions; ++i) {
    extensions.push_back(hog->openExtension(target(kTargetAddress, silent.port())));
    hog->send(*extensions.back()->getStream(), testclient::patternBytes(kBytesEach, i));
  }
  // Meanwhile another user's traffic goes on.
  constexpr std::size_t kEcho = 200000;
  auto theirs = other->openExtension(target(kTargetAddress, gateway.echoPort(0)));
  for (unsigned i = 0; i < 20; ++i) expectEcho(*other, *theirs, kEcho, i);
  // The context counts both sessions: the hog's, which checks its budget after each read of its
  // connection (at most 256 KiB) and so may pass it by up to one read, and the other user's echo.
  // Where the kernel's socket buffers stay small, the gateway holds all of that itself.
  const std::size_t budget = quarn::io::MultiplexSettings().maxBufferedBytes;
  EXPECT_LE(bufferedPeak(*gateway.gatewayContext()), budget + 256 * 1024 + kEcho)
      << gateway.gatewayContext()->getStateText();
  EXPECT_GT(bufferedPeak(*gateway.gatewayContext()), 0u);
  hog->close();
  other->close();
}

}  // namespace
}  // namespace zrb::core::testing
