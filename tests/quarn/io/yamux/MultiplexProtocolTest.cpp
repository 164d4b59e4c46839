// The gateway side of the exchange against frames written by hand over a plain socket.

#include <gtest/gtest.h>

#include <thread>

#include "quarn/io/yamux/YamuxTestSupport.h"

namespace quarn::io::test {
namespace {

// The per-stream window the tests expect the gateway to grant when a stream opens: 256 KiB, or
// 262144 bytes. Senders below count their own use against it.
constexpr std::uint32_t kWindow = 256 * 1024;

// Type and id must match exactly, but `flag` only needs all of its bits set, so other flags may be
// present too. A `flag` of 0 matches any flags, and passing `f.type` as `type` matches any type.
bool isFrame(const Frame& f, std::uint8_t type, std::uint32_t id, std::uint16_t flag) {
  return f.type == type && f.streamId == id && (f.flags & flag) == flag;
}

class MultiplexProtocolTest : public ::testing::Test {
 protected:
  // Checks that a well-behaved session on the same gateway still works.
  void expectOtherSessionWorks() {
    // A fresh client on the same harness proves the gateway still serves other sessions after one
    // session was ended. The write's false result is taken as success.
    ClientSession client(harness_.context(), harness_.port());
    ASSERT_TRUE(client.connected());
    auto extension = client.open("echo");
    EXPECT_FALSE(writeAll(*extension->getStream(), toBytes("fine")));
    EXPECT_EQ(toText(readExactly(extension->getStream(), 4).bytes), "fine");
  }

  GatewayHarness harness_;
};

TEST_F(MultiplexProtocolTest, DataWithSynOpensTheStreamAndLaterBytesStayForReading) {
  RawSocket raw(harness_.port());
  ASSERT_TRUE(raw.isConnected());
  // One SYN frame carries the service request and then, in the same payload, the bytes "hello"
  // meant for that service.
  auto payload = message("echo");
  for (char c : std::string("hello")) payload.push_back(static_cast<unsigned char>(c));
  ASSERT_TRUE(raw.send(encode(data(1, kSyn, payload))));
  const auto ack = readFrameUntil(raw, [](const Frame& f) { return f.streamId == 1; });
  ASSERT_TRUE(ack);
  // The stream's opening is acknowledged as a window update whose flags are exactly ACK. It comes
  // before any echoed data on stream 1.
  EXPECT_EQ(ack->type, kWindowUpdate);
  EXPECT_EQ(ack->flags, kAck);
  const auto echoed = readStreamData(raw, 1, 5);
  ASSERT_TRUE(echoed);
  EXPECT_EQ(std::string(echoed->begin(), echoed->end()), "hello");
}

TEST_F(MultiplexProtocolTest, SynsOutOfIdOrderAreAccepted) {
  // Clients open streams from several threads; a lower id may arrive after a higher one.
  RawSocket raw(harness_.port());
  ASSERT_TRUE(raw.isConnected());
  // Both SYNs go out in one send, so the gateway reads id 5 before id 3.
  auto bytes = encode(data(5, kSyn, message("echo")));
  const auto second = encode(data(3, kSyn, message("echo")));
  bytes.insert(bytes.end(), second.begin(), second.end());
  ASSERT_TRUE(raw.send(bytes));
  bool acked5 = false;
  bool acked3 = false;
  // The two ACKs may come in either order. A GoAway at any point means the gateway rejected the
  // lower id.
  while (!(acked5 && acked3)) {
    const auto frame = readFrame(raw);
    ASSERT_TRUE(frame) << "missing ACK";
    ASSERT_NE(frame->type, kGoAway);
    if (isFrame(*frame, kWindowUpdate, 5, kAck)) acked5 = true;
    if (isFrame(*frame, kWindowUpdate, 3, kAck)) acked3 = true;
  }
}

TEST_F(MultiplexProtocolTest, PingIsAnsweredWithTheSameValue) {
  RawSocket raw(harness_.port());
  // A ping's value rides in the length field, and the answer must carry it back unchanged on the
  // session id 0.
  ASSERT_TRUE(raw.send(encode(Frame{0, kPing, kSyn, 0, 0x01020304u, {}})));
  const auto pong = readFrame(raw);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->type, kPing);
  EXPECT_EQ(pong->flags, kAck);
  EXPECT_EQ(pong->streamId, 0u);
  EXPECT_EQ(pong->length, 0x01020304u);
}

TEST_F(MultiplexProtocolTest, APingFloodFromAPeerThatDoesNotReadIsAnsweredInFull) {
  RawSocket raw(harness_.port());
  ASSERT_TRUE(raw.isConnected());
  // More answers than the gateway lets wait for the socket: it stops reading until they drain.
  constexpr std::uint32_t kPings = 60000;
  // Each ping carries its own sequence number 1..60000, so the answers can be checked for order
  // and completeness.
  std::vector<unsigned char> flood;
  for (std::uint32_t i = 1; i <= kPings; ++i) {
    const auto ping = encode(Frame{0, kPing, kSyn, 0, i, {}});
    flood.insert(flood.end(), ping.begin(), ping.end());
  }
  // Joined however the test leaves (the socket's send limit ends it).
  std::jthread sender([&] { EXPECT_TRUE(raw.send(flood)); });
  for (std::uint32_t i = 1; i <= kPings; ++i) {
    const auto pong = readFrame(raw);
    if (!pong) {
      ADD_FAILURE() << "answer " << i << " missing";
      break;
    }
    // Answers come back in the order the pings were sent, with none dropped or merged.
    ASSERT_EQ(pong->length, i);
  }
}

TEST_F(MultiplexProtocolTest, ViolationsEndOnlyTheOffendingSessionWithGoAway1) {
  struct Case {
    std::string name;
    std::vector<Frame> frames;
  };
  auto open = [](std::uint32_t id) { return data(id, kSyn, message("hold")); };
  // Stream 1 already used 8 bytes of the window on its opening message. So kWindow + 1 more bytes
  // goes past the window even in a single frame.
  Frame beyondWindow = data(1, 0, std::vector<unsigned char>(kWindow + 1, 'x'));
  // Every case ends with GoAway code 1. The "after window use" case sums 8 opening bytes and
  // 262136 data bytes to exactly 262144, so its last 16 bytes are the first that exceed the
  // window.
  const std::vector<Case> cases = {
      {"unsupported version", {Frame{1, kPing, kSyn, 0, 7, {}}}},
      {"unknown type", {Frame{0, 4, 0, 0, 0, {}}}},
      {"data beyond the window", {open(1), beyondWindow}},
      {"data beyond the window after window use",
       {open(1), data(1, 0, std::vector<unsigned char>(kWindow - 8, 'x')),
        data(1, 0, std::vector<unsigned char>(16, 'x'))}},
      {"even stream id", {data(2, kSyn, message("hold"))}},
      {"duplicate SYN", {open(1), open(1)}},
      {"stream frame on the session id", {Frame{0, kWindowUpdate, 0, 0, 100, {}}}},
  };
  // Counts protocol-error endings across cases, since the harness keeps one running total for the
  // whole test.
  std::size_t ended = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own connection, because the violation ends the session.
    RawSocket raw(harness_.port());
    ASSERT_TRUE(raw.isConnected());
    std::vector<unsigned char> bytes;
    for (const auto& frame : c.frames) {
      const auto encoded = encode(frame);
      bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    }
    raw.send(bytes);  // the gateway may close before taking all of it
    const auto goAway = readFrameUntil(raw, [](const Frame& f) { return f.type == kGoAway; });
    ASSERT_TRUE(goAway);
    EXPECT_EQ(goAway->length, 1u);
    EXPECT_TRUE(raw.waitForClose());
    // After n cases, exactly n sessions must have ended with a protocol error. Any other session
    // ended as well would make the count come out wrong.
    EXPECT_TRUE(harness_.waitForProtocolErrorEnds(++ended));
    expectOtherSessionWorks();
  }
}

TEST_F(MultiplexProtocolTest, WindowUpdatesFollowWhatTheGatewayConsumes) {
  RawSocket raw(harness_.port());
  ASSERT_TRUE(raw.send(encode(data(1, kSyn, message("count")))));
  constexpr std::size_t kTotal = 1024 * 1024;
  std::size_t sent = 0;
  // The opening payload counts against the window: 4 bytes besides the 5 of "count". So 262144 - 9
  // = 262135 bytes remain.
  std::uint64_t window = kWindow - 4 - 5;  // the first message used some
  while (sent < kTotal) {
    // Below 16 KiB, the sender waits for the gateway to grant more instead of sending smaller and
    // smaller frames. A missing update fails the test here.
    if (window < 16 * 1024) {
      const auto update = readFrameUntil(
          raw, [](const Frame& f) { return f.type == kWindowUpdate && f.streamId == 1; });
      ASSERT_TRUE(update) << "no window update after " << sent << " bytes";
      window += update->length;
      continue;
    }
    // Each frame is at most 16 KiB, never more than what is left to send, and never more than the
    // window. For example, a remaining window of 20000 still sends 16384.
    const std::size_t size = std::min<std::size_t>({16 * 1024, kTotal - sent, window});
    ASSERT_TRUE(raw.send(encode(data(1, 0, std::vector<unsigned char>(size, 'a')))));
    sent += size;
    window -= size;
  }
  // A window update with FIN on stream 1 and a delta of 0 ends the client's side of the stream
  // without adding to the window.
  ASSERT_TRUE(raw.send(encode(Frame{0, kWindowUpdate, kFin, 1, 0, {}})));
  // The "count" service answers with the number of data bytes in decimal. 1048576 has 7 digits,
  // and the opening message is not counted.
  const auto answer = readStreamData(raw, 1, 7);
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::string(answer->begin(), answer->end()), "1048576");
  // Any frame type on stream 1 with FIN set shows that the gateway ended its side after answering.
  EXPECT_TRUE(readFrameUntil(raw, [](const Frame& f) { return isFrame(f, f.type, 1, kFin); }));
}

// Sends `total` bytes to stream 1 as fast as the gateway's window allows, answering its pings
// after `pingDelay` (a long link), and returns the largest window the gateway granted at once.
std::optional<std::uint64_t> pourAndTrackWindow(RawSocket& raw, std::size_t total,
                                                std::chrono::milliseconds pingDelay) {
  std::size_t sent = 0;
  std::uint64_t window = kWindow - 4 - 5;  // the first message used some
  std::uint64_t largest = window;
  while (sent < total) {
    // Frames are read only while the window is low, so window updates and pings the gateway sends
    // meanwhile wait in the socket until then.
    if (window < 16 * 1024) {
      const auto frame = readFrame(raw, kDeadline);
      if (!frame) return std::nullopt;
      // Only pings with SYN are the gateway's own probes and get an answer. Sleeping first makes
      // the link look slow to any measurement the gateway takes from them.
      if (frame->type == kPing && (frame->flags & kSyn)) {
        std::this_thread::sleep_for(pingDelay);
        if (!raw.send(encode(Frame{0, kPing, kAck, 0, frame->length, {}}))) return std::nullopt;
      } else if (frame->type == kWindowUpdate && frame->streamId == 1) {
        window += frame->length;
        // Tracks the largest total window available at once after each update. This is the figure
        // the callers compare with the initial window and the cap.
        largest = std::max(largest, window);
      }
      continue;
    }
    const std::size_t size = std::min<std::size_t>({16 * 1024, total - sent, window});
    if (!raw.send(encode(data(1, 0, std::vector<unsigned char>(size, 'a'))))) return std::nullopt;
    sent += size;
    window -= size;
  }
  return largest;
}

TEST(MultiplexWindowTest, AFastReadersWindowGrowsUpToTheCap) {
  // A cap of 1 MiB, four times the initial window, leaves room for the window to grow.
  constexpr std::uint32_t kCap = 1024 * 1024;
  MultiplexSettings settings;
  settings.maxStreamWindow = kCap;
  GatewayHarness harness(settings);
  RawSocket raw(harness.port());
  ASSERT_TRUE(raw.send(encode(data(1, kSyn, message("count")))));
  constexpr std::size_t kTotal = 16 * 1024 * 1024;
  // 16 MiB gives the gateway many update rounds in which to widen the window. Each of its pings is
  // answered after 50 ms.
  const auto largest = pourAndTrackWindow(raw, kTotal, std::chrono::milliseconds(50));
  ASSERT_TRUE(largest);
  EXPECT_GT(*largest, kWindow);
  EXPECT_LE(*largest, kCap);
  ASSERT_TRUE(raw.send(encode(Frame{0, kWindowUpdate, kFin, 1, 0, {}})));
  // The count 16777216 has 8 digits.
  const auto answer = readStreamData(raw, 1, 8);
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::string(answer->begin(), answer->end()), std::to_string(kTotal));
}

TEST_F(MultiplexProtocolTest, AReaderThatDoesNotKeepUpKeepsTheInitialWindow) {
  RawSocket raw(harness_.port());
  ASSERT_TRUE(raw.send(encode(data(1, kSyn, message("hold")))));
  // The "hold" opening used 4 + 4 bytes, so 262136 bytes remain.
  std::uint64_t window = kWindow - 4 - 4;
  std::uint64_t largest = window;
  for (;;) {
    if (window > 0) {
      // The whole remaining window goes out in one frame, so nothing granted is left unused.
      ASSERT_TRUE(raw.send(encode(data(1, 0, std::vector<unsigned char>(window, 'a')))));
      window = 0;
    }
    // Pings are answered at once: the link is fast, only the reader is not.
    const auto frame = readFrameUntil(
        raw, [](const Frame& f) { return f.type == kPing || f.type == kWindowUpdate; },
        std::chrono::milliseconds(300));
    // The loop ends after 300 ms without a ping or a window update, meaning the gateway has
    // stopped granting.
    if (!frame) break;
    if (frame->type == kPing) {
      ASSERT_TRUE(raw.send(encode(Frame{0, kPing, kAck, 0, frame->length, {}})));
    } else if (frame->streamId == 1) {
      window += frame->length;
      largest = std::max(largest, window);
    }
  }
  EXPECT_LE(largest, kWindow);
  // One byte beyond what was granted is still a violation.
  ASSERT_TRUE(raw.send(encode(data(1, 0, {'b'}))));
  const auto goAway = readFrameUntil(raw, [](const Frame& f) { return f.type == kGoAway; });
  ASSERT_TRUE(goAway);
  EXPECT_EQ(goAway->length, 1u);
}

TEST_F(MultiplexProtocolTest, GatewayNeverSendsBeyondTheWindow) {
  RawSocket raw(harness_.port());
  ASSERT_TRUE(raw.send(encode(data(1, kSyn, message("source:1048576")))));
  // The "source" service sends 1 MiB. The gateway may send only its initial 262144 bytes until the
  // client grants more.
  const auto first = readStreamData(raw, 1, kWindow);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), kWindow);  // frames end exactly at the window
  EXPECT_FALSE(readFrameUntil(
      raw, [](const Frame& f) { return f.type == kData; }, std::chrono::milliseconds(300)));
  // A grant of 4 * 262144 = 1 MiB covers the remaining 786432 bytes.
  ASSERT_TRUE(raw.send(encode(Frame{0, kWindowUpdate, 0, 1, 4 * kWindow, {}})));
  const auto rest = readStreamData(raw, 1, 1024 * 1024 - kWindow);
  ASSERT_TRUE(rest);
  std::vector<unsigned char> all(first->begin(), first->end());
  all.insert(all.end(), rest->begin(), rest->end());
  // The bytes must be the expected pattern exactly, in order, with nothing lost or repeated across
  // the pause.
  const Bytes expected = pattern(1024 * 1024, 7);
  EXPECT_TRUE(std::equal(all.begin(), all.end(), expected.begin(), expected.end()));
  EXPECT_TRUE(readFrameUntil(raw, [](const Frame& f) { return isFrame(f, f.type, 1, kFin); }));
}

TEST_F(MultiplexProtocolTest, DataAfterTheGatewayClosedIsAnsweredWithReset) {
  RawSocket raw(harness_.port());
  ASSERT_TRUE(raw.send(encode(data(1, kSyn, message("source:10")))));
  ASSERT_TRUE(readStreamData(raw, 1, 10));
  // The gateway's FIN closes its side of stream 1 after 10 bytes.
  ASSERT_TRUE(readFrameUntil(raw, [](const Frame& f) { return isFrame(f, f.type, 1, kFin); }));
  ASSERT_TRUE(raw.send(encode(data(1, 0, {'l', 'a', 't', 'e'}))));
  const auto reset = readFrameUntil(raw, [](const Frame& f) { return f.streamId == 1; });
  ASSERT_TRUE(reset);
  // The late data is refused with a window update carrying RST on stream 1, not with a GoAway.
  EXPECT_EQ(reset->type, kWindowUpdate);
  EXPECT_EQ(reset->flags & kRst, kRst);
  // The session goes on.
  ASSERT_TRUE(raw.send(encode(Frame{0, kPing, kSyn, 0, 9, {}})));
  EXPECT_TRUE(readFrameUntil(raw, [](const Frame& f) { return f.type == kPing; }));
}

TEST_F(MultiplexProtocolTest, BytesThatArriveWithTheEndOfAStreamReachItsReaderFirst) {
  // A waiting reader takes the frames of one socket read together; an end of the stream that
  // comes in the same read must neither overtake nor drop those bytes.
  struct Case {
    const char* name;
    std::uint32_t id;
    std::vector<Frame> frames;
    bool reset;
  };
  const auto text = [](std::string_view t) {
    return std::vector<unsigned char>(t.begin(), t.end());
  };
  const std::vector<Case> cases = {
      {"data frames, then FIN",
       1,
       {data(1, 0, text("abc")), data(1, 0, text("defg")), data(1, kFin, {})},
       false},
      {"the last data frame carries FIN",
       3,
       {data(3, 0, text("abc")), data(3, kFin, text("defg"))},
       false},
      {"data frames, then a reset",
       5,
       {data(5, 0, text("abc")), data(5, 0, text("defg")), Frame{0, kWindowUpdate, kRst, 5, 0, {}}},
       true},
  };
  RawSocket raw(harness_.port());
  ASSERT_TRUE(raw.isConnected());
  // Counts the services started so far, since all cases share one connection and the harness keeps
  // one total. The stream ids 1, 3 and 5 stay distinct.
  std::size_t services = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(raw.send(encode(data(c.id, kSyn, message("hold")))));
    ASSERT_TRUE(harness_.waitForServices(++services));
    // The read must go straight to the stream of this id, so the test takes it from the harness.
    const auto extension = harness_.extensionById(c.id);
    ASSERT_TRUE(extension);
    // The read waits before the frames come, all in one send.
    auto result = collect(extension->getStream(), 0);
    std::vector<unsigned char> bytes;
    for (const Frame& frame : c.frames) {
      const auto encoded = encode(frame);
      bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    }
    ASSERT_TRUE(raw.send(bytes));
    // All seven bytes arrive, followed by an error: end of stream after a FIN, and some other
    // error after a reset.
    const auto outcome = await(result);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(toText(outcome->bytes), "abcdefg");
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(ErrorCodeUtil::isEndOfStream(outcome->error), !c.reset) << outcome->error.message();
  }
  expectOtherSessionWorks();
}

TEST(MultiplexLimitsTest, StreamsBeyondTheCapAreReset) {
  MultiplexSettings settings;
  // With room for two open streams, ids 1 and 3 are acknowledged and id 5 is reset.
  settings.maxOpenStreams = 2;
  GatewayHarness harness(settings);
  RawSocket raw(harness.port());
  for (std::uint32_t id : {1u, 3u, 5u}) {
    ASSERT_TRUE(raw.send(encode(data(id, kSyn, message("hold")))));
  }
  for (std::uint32_t id : {1u, 3u, 5u}) {
    SCOPED_TRACE(id);
    const auto reply = readFrameUntil(raw, [id](const Frame& f) { return f.streamId == id; });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->flags, id == 5 ? kRst : kAck);
  }
  // A stream that ends frees its place.
  ASSERT_TRUE(raw.send(encode(Frame{0, kWindowUpdate, kRst, 1, 0, {}})));
  ASSERT_TRUE(raw.send(encode(data(7, kSyn, message("hold")))));
  const auto reply = readFrameUntil(raw, [](const Frame& f) { return f.streamId == 7; });
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->flags, kAck);
}

TEST_F(MultiplexProtocolTest, ClosingTheExchangeResetsStreamsAndSendsGoAway0) {
  RawSocket raw(harness_.port());
  ASSERT_TRUE(raw.send(encode(data(1, kSyn, message("hold")))));
  ASSERT_TRUE(harness_.waitForExtensions(1));
  // Closing the gateway's exchange by hand, rather than on a protocol error, gives GoAway code 0.
  harness_.exchanges().at(0)->close();
  const auto reset =
      readFrameUntil(raw, [](const Frame& f) { return f.streamId == 1 && (f.flags & kRst); });
  ASSERT_TRUE(reset);
  // The GoAway is the very next frame after the reset, and the socket then closes.
  const auto goAway = readFrame(raw);
  ASSERT_TRUE(goAway);
  EXPECT_EQ(goAway->type, kGoAway);
  EXPECT_EQ(goAway->length, 0u);
  EXPECT_TRUE(raw.waitForClose());
}

TEST_F(MultiplexProtocolTest, PeerNormalGoAwayLetsOpenStreamsFinishAndResetsNewOnes) {
  RawSocket raw(harness_.port());
  ASSERT_TRUE(raw.send(encode(data(1, kSyn, message("echo")))));
  ASSERT_TRUE(
      readFrameUntil(raw, [](const Frame& f) { return isFrame(f, kWindowUpdate, 1, kAck); }));
  // A GoAway with code 0 from the peer is a normal end: streams already open keep working, and new
  // SYNs are refused.
  ASSERT_TRUE(raw.send(encode(Frame{0, kGoAway, 0, 0, 0, {}})));
  ASSERT_TRUE(raw.send(encode(data(3, kSyn, message("echo")))));
  ASSERT_TRUE(raw.send(encode(data(1, 0, {'a', 'f', 't', 'e', 'r'}))));
  // Stream 3 opened after the GoAway and is refused with RST.
  const auto reset = readFrameUntil(raw, [](const Frame& f) { return f.streamId == 3; });
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->flags & kRst, kRst);
  const auto echoed = readStreamData(raw, 1, 5);
  ASSERT_TRUE(echoed);
  EXPECT_EQ(std::string(echoed->begin(), echoed->end()), "after");
  // The open stream ends as usual: our end answered with the gateway's.
  ASSERT_TRUE(raw.send(encode(data(1, kFin, {}))));
  const auto end = readFrameUntil(raw, [](const Frame& f) { return f.streamId == 1; });
  ASSERT_TRUE(end);
  // The stream must end with FIN and without RST.
  EXPECT_EQ(end->flags & (kFin | kRst), kFin);
  // Only stream 1 ever got an extension; the refused stream 3 never created one.
  EXPECT_EQ(harness_.extensions().size(), 1u);
  EXPECT_TRUE(harness_.exchanges().at(0)->isAlive());
}

TEST_F(MultiplexProtocolTest, PeerGoAwayWithAnErrorEndsTheSession) {
  RawSocket raw(harness_.port());
  // A GoAway carrying error code 2 ends the session at once, not after its streams finish.
  ASSERT_TRUE(raw.send(encode(Frame{0, kGoAway, 0, 0, 2, {}})));
  EXPECT_TRUE(raw.waitForClose());
  std::vector<ErrorCode> reasons;
  ASSERT_TRUE(harness_.waitForEndedExchanges(1, &reasons));
  EXPECT_TRUE(ErrorCodeUtil::isConnectionClosedError(reasons.at(0)));
}

}  // namespace
}  // namespace quarn::io::test
