// What a session holds for readers that do not read: a client that fills every window of many
// streams and never lets them drain stays within the session's buffer budget, while others go on.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "quarn/io/yamux/YamuxTestSupport.h"
#include "quarn/io/yamux/MultiplexSession.h"

namespace quarn::io::test {
namespace {

constexpr std::uint32_t kWindow = 256 * 1024;
// What a session may hold beyond its budget: the budget is checked after each read of the byte
// stream, which takes at most this much.
constexpr std::size_t kOneRead = 256 * 1024;

// Opens `streams` streams whose service never reads, then sends every one a whole window in
// 64 KiB frames, never reading what the gateway answers.
void flood(RawSocket& raw, const std::vector<unsigned char>& first, std::uint32_t streams,
           std::atomic<std::uint32_t>& filled) {
  std::vector<unsigned char> opening;
  for (std::uint32_t i = 0; i < streams; ++i) {
    const auto frame = encode(data(2 * i + 1, kSyn, first));
    opening.insert(opening.end(), frame.begin(), frame.end());
  }
  ASSERT_TRUE(raw.send(opening));
  const std::vector<unsigned char> chunk(64 * 1024, 0x5a);
  for (std::uint32_t i = 0; i < streams; ++i) {
    std::size_t left = kWindow - first.size();
    while (left > 0) {
      const std::size_t size = std::min(left, chunk.size());
      ASSERT_TRUE(raw.send(encode(
          data(2 * i + 1, 0, std::vector<unsigned char>(chunk.begin(), chunk.begin() + size)))));
      left -= size;
    }
    ++filled;
  }
}

TEST(MultiplexBufferBudgetTest, FullWindowsThatAreNeverReadStayWithinTheBudget) {
  GatewayHarness harness;
  const std::size_t budget = harness.settings().maxBufferedBytes;
  constexpr std::uint32_t kStreams = 1024;
  // Far more than the budget is offered.
  ASSERT_GT(std::size_t{kStreams} * kWindow, 4 * budget);

  RawSocket raw(harness.port());
  ASSERT_TRUE(raw.isConnected());
  std::atomic<std::uint32_t> filled{0};
  const auto first = message("hold");
  std::thread flooder([&] { flood(raw, first, kStreams, filled); });

  // Another client's transfer runs while the flood goes on, and loses nothing.
  {
    ClientSession other(harness.context(), harness.port());
    ASSERT_TRUE(other.connected());
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (filled < kStreams / 4 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    std::vector<std::shared_ptr<IMultiplexExtension>> extensions;
    std::vector<std::future<ReadResult>> echoes;
    const Bytes sent = pattern(4 * 1024 * 1024, 3);
    for (int i = 0; i < 4; ++i) {
      extensions.push_back(other.open("echo"));
      echoes.push_back(collect(extensions.back()->getStream(), sent.size()));
    }
    for (auto& extension : extensions) {
      EXPECT_FALSE(writeAll(*extension->getStream(), sent));
    }
    for (auto& echo : echoes) {
      const auto result = await(echo);
      ASSERT_TRUE(result);
      EXPECT_FALSE(result->error) << result->error.message();
      EXPECT_TRUE(result->bytes == sent);
    }
  }
  flooder.join();
  EXPECT_EQ(filled.load(), kStreams);

  std::shared_ptr<MultiplexSession> flooded;
  for (const auto& exchange : harness.exchanges()) {
    auto session = std::dynamic_pointer_cast<MultiplexSession>(exchange);
    ASSERT_TRUE(session);
    if (!flooded || session->getPeakBufferedBytes() > flooded->getPeakBufferedBytes()) {
      flooded = session;
    }
  }
  ASSERT_TRUE(flooded);
  // The flood session ran into its budget and stayed there; it still runs (its socket is still
  // read: a ping is answered).
  EXPECT_GE(flooded->getPeakBufferedBytes(), budget / 2);
  EXPECT_LE(flooded->getPeakBufferedBytes(), budget + kOneRead);
  EXPECT_LE(flooded->getBufferedBytes(), budget);
  EXPECT_TRUE(flooded->isAlive());
  ASSERT_TRUE(raw.send(encode(Frame{0, kPing, kSyn, 0, 77, {}})));
  EXPECT_TRUE(
      readFrameUntil(raw, [](const Frame& f) { return f.type == kPing && f.length == 77; }));

  // The streams that held the most were reset; the others still hold their bytes.
  std::size_t reset = 0;
  std::size_t holding = 0;
  for (const auto& extension : harness.extensions()) {
    if (!extension->getStream()->isOpen()) {
      ++reset;
    } else if (extension->getId() % 2 == 1 && extension->getStream()->isReadable()) {
      ++holding;
    }
  }
  EXPECT_GT(reset, 4u);  // more than the other client's, which have ended
  EXPECT_GT(holding, 0u);

  // The end of the session gives everything back.
  flooded->close();
  ASSERT_TRUE(harness.waitForEndedExchanges(1));
  EXPECT_EQ(flooded->getBufferedBytes(), 0u);
  const std::string state = harness.context()->getStateText();
  EXPECT_NE(state.find("received bytes buffered: 0 "), std::string::npos) << state;
}

}  // namespace
}  // namespace quarn::io::test
