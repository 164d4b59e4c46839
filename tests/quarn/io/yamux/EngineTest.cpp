// The yamux engine on its own, without I/O: frame sequences go in, and the frames it stages and
// the events it gives are checked, for every protocol error (with its go away code), windows and
// credit, pings, go away from either side, half close, reset, the stream cap and the buffer
// budget's reset of the fullest streams.

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quarn/io/net/NetError.h"
#include "quarn/io/yamux/Engine.h"
#include "quarn/logging/Logger.h"

namespace quarn::io::yamux {
namespace {

using Bytes = quarn::base::SecureBytes;

class Reader final : public IAsyncReadHandler {
 public:
  void readCompleted(const ErrorCode&) override {}
  Bytes& getBuffer() override { return buffer; }
  Bytes buffer;
};

class Writer final : public IAsyncWriteHandler {
 public:
  explicit Writer(std::size_t size) : buffer(size, 'w') {}
  void writeCompleted(const ErrorCode&) override {}
  Bytes& getBuffer() override { return buffer; }
  Bytes buffer;
};

std::string describe(const boost::system::error_code& error) {
  if (!error) return "ok";
  if (error == boost::asio::error::eof) return "eof";
  if (error == boost::asio::error::operation_aborted) return "aborted";
  if (error == makeErrorCode(NetError::kStreamReset)) return "reset";
  if (error == makeErrorCode(NetError::kSessionClosed)) return "closed";
  if (error == makeErrorCode(NetError::kProtocolError)) return "protocol";
  if (error == makeErrorCode(NetError::kBufferBudgetExceeded)) return "budget";
  if (error == makeErrorCode(NetError::kWriteShutDown)) return "shut";
  if (error == makeErrorCode(NetError::kOperationInProgress)) return "busy";
  return error.message();
}

std::string flagsText(std::uint16_t flags) {
  std::string text;
  for (const auto& [flag, name] : {std::pair{kSyn, "S"}, {kAck, "A"}, {kFin, "F"}, {kRst, "R"}}) {
    if (flags & flag) text += name;
  }
  return text.empty() ? "-" : text;
}

// Writes frames as text, one a line: "data 1 - 5", "update 3 A 0", "ping S 7", "goaway 1".
class FrameText final : public FrameSink {
 public:
  bool onFrame(const Header& header) override {
    switch (header.type) {
      case kData:
        text += "data " + std::to_string(header.streamId) + " " + flagsText(header.flags) + " " +
                std::to_string(header.length) + "\n";
        break;
      case kWindowUpdate:
        text += "update " + std::to_string(header.streamId) + " " + flagsText(header.flags) + " " +
                std::to_string(header.length) + "\n";
        break;
      case kPing:
        text += "ping " + flagsText(header.flags) + " " + std::to_string(header.length) + "\n";
        break;
      default:
        text += "goaway " + std::to_string(header.length) + "\n";
    }
    return true;
  }
  void onPayload(const unsigned char*, std::size_t) override {}
  bool onPayloadEnd() override { return true; }
  std::string text;
};

// An engine, the peer's side of its byte stream, and the program's side of its streams.
class Harness {
 public:
  explicit Harness(Role role = Role::kGateway, Limits limits = {},
                   std::size_t sharedBudget = 512 * 1024 * 1024)
      : shared_(sharedBudget), engine_("test", role, limits, shared_) {}

  // Frames from the peer.
  void frame(std::uint8_t type, std::uint16_t flags, std::uint32_t id, std::uint32_t length,
             std::size_t payload = 0, std::uint8_t version = kVersion) {
    std::vector<unsigned char> bytes(kHeaderSize + payload, 'p');
    encodeHeader({version, type, flags, id, length}, bytes.data());
    engine_.receive(bytes.data(), bytes.size(), now);
    collect();
  }
  void data(std::uint32_t id, std::uint16_t flags, std::size_t size) {
    frame(kData, flags, id, static_cast<std::uint32_t>(size), size);
  }
  void syn(std::uint32_t id) { frame(kWindowUpdate, kSyn, id, 0); }

  // The program's side.
  std::shared_ptr<Reader> read(std::uint32_t id, std::size_t max = 1 << 20) {
    auto reader = std::make_shared<Reader>();
    engine_.read(stream(id), reader, max, now);
    collect();
    return reader;
  }
  void write(std::uint32_t id, std::size_t size) {
    engine_.write(stream(id), std::make_shared<Writer>(size));
    collect();
  }
  void close(std::uint32_t id) {
    engine_.closeStream(stream(id), now);
    collect();
  }
  void shutdown(std::uint32_t id) {
    engine_.shutdownWrite(stream(id));
    collect();
  }
  void reset(std::uint32_t id) {
    engine_.reset(stream(id), now);
    collect();
  }
  void open() {
    const auto opened = engine_.open(now);
    known_.push_back(opened);
    collect();
  }
  void ping() {
    engine_.ping();
    collect();
  }
  void closeSession() {
    engine_.close();
    collect();
  }

  // The last stream of that id.
  StreamKey stream(std::uint32_t id) {
    for (auto known = known_.rbegin(); known != known_.rend(); ++known) {
      if (known->id == id) return *known;
    }
    ADD_FAILURE() << "no stream " << id;
    return known_.at(0);
  }
  void release(std::uint32_t id) {
    engine_.release(stream(id));
    collect();
  }

  // What the engine staged since the last call, as text.
  std::string output() {
    engine_.stage();
    collect();
    Bytes bytes;
    engine_.takeOutput(bytes);
    FrameParser parser;
    FrameText frames;
    parser.parse(bytes.data(), bytes.size(), frames);
    return frames.text;
  }

  Engine& engine() { return engine_; }
  BufferBudget& shared() { return shared_; }
  std::string events;
  std::string finished;  // "N " for every stream that finished
  Clock::time_point now = Clock::time_point{} + std::chrono::seconds(100);

 private:
  void collect() {
    for (auto& event : engine_.events()) {
      using Kind = Event::Kind;
      switch (event.kind) {
        case Kind::kAccepted:
          known_.push_back(event.stream);
          events += "accepted " + std::to_string(event.stream.id) + "\n";
          break;
        case Kind::kReadDone:
          events += "read " + std::to_string(event.stream.id) + " " + describe(event.error);
          if (!event.error) events += " " + std::to_string(event.read->getBuffer().size());
          events += "\n";
          break;
        case Kind::kWriteDone:
          events += "write " + std::to_string(event.stream.id) + " " + describe(event.error) + "\n";
          break;
        case Kind::kChanged:
          if (event.value & kStreamFinished) finished += std::to_string(event.stream.id) + " ";
          break;
        case Kind::kPingAnswered:
          events += "pong " + std::to_string(event.value) + "\n";
          break;
        case Kind::kEnded:
          events += "ended " + describe(event.error) + (event.value ? " goaway" : "") + "\n";
          break;
      }
    }
    engine_.events().clear();
  }

  BufferBudget shared_;
  Engine engine_;
  std::vector<StreamKey> known_;
};

struct Case {
  const char* name;
  std::function<void(Harness&)> script;
  const char* output;  // frames staged, in order
  const char* events;
  Role role = Role::kGateway;
  Limits limits = {};
};

class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    quarn::logging::Logger::setLogThreshold(quarn::logging::Logger::kError);
  }
  static void run(const std::vector<Case>& cases) {
    for (const auto& test : cases) {
      SCOPED_TRACE(test.name);
      Harness harness(test.role, test.limits);
      test.script(harness);
      EXPECT_EQ(harness.output(), test.output);
      EXPECT_EQ(harness.events, test.events);
      if (!harness.engine().isRunning()) {
        EXPECT_EQ(harness.engine().streamCount(), 0u);
      }
    }
  }
};

TEST_F(EngineTest, EveryProtocolErrorEndsTheSessionWithGoAwayOne) {
  run({
      {"even stream id", [](Harness& h) { h.syn(2); }, "goaway 1\n", "ended protocol goaway\n"},
      {"duplicate SYN",
       [](Harness& h) {
         h.syn(1);
         h.syn(1);
       },
       "update 1 A 0\ngoaway 1\n", "accepted 1\nended protocol goaway\n"},
      {"stream frame on the session id", [](Harness& h) { h.data(0, 0, 3); }, "goaway 1\n",
       "ended protocol goaway\n"},
      {"unsupported version", [](Harness& h) { h.frame(kPing, kSyn, 0, 1, 0, 1); }, "goaway 1\n",
       "ended protocol goaway\n"},
      {"unknown type", [](Harness& h) { h.frame(4, 0, 0, 0); }, "goaway 1\n",
       "ended protocol goaway\n"},
      {"data beyond the window",
       [](Harness& h) {
         h.syn(1);
         h.read(1);
         h.data(1, 0, kInitialWindow + 1);
       },
       "update 1 A 0\ngoaway 1\n", "accepted 1\nread 1 closed\nended protocol goaway\n"},
      {"the frames before a violation are answered, the streams fail",
       [](Harness& h) {
         h.syn(1);
         h.syn(3);
         h.read(3);
         h.write(1, 10);
         h.frame(kPing, kSyn, 0, 9);
         h.syn(4);
       },
       "update 1 A 0\nupdate 3 A 0\nping A 9\ndata 1 - 10\ngoaway 1\n",
       "accepted 1\naccepted 3\nwrite 1 ok\nread 3 closed\nended protocol goaway\n"},
  });
}

TEST_F(EngineTest, StreamsOpenCloseHalfwayAndReset) {
  run({
      {"half close: the peer's FIN ends reads, ours ends the stream",
       [](Harness& h) {
         h.syn(1);
         h.read(1);
         h.data(1, kFin, 5);
         h.read(1);
         h.write(1, 3);
         h.shutdown(1);
       },
       "update 1 A 0\ndata 1 - 3\nupdate 1 F 0\n",
       "accepted 1\nread 1 ok 5\nread 1 eof\nwrite 1 ok\n"},
      {"a write after the write side is shut is refused",
       [](Harness& h) {
         h.syn(1);
         h.shutdown(1);
         h.write(1, 3);
       },
       "update 1 A 0\nupdate 1 F 0\n", "accepted 1\nwrite 1 shut\n"},
      {"data after the peer's FIN is answered with a reset",
       [](Harness& h) {
         h.syn(1);
         h.data(1, kFin, 0);
         h.data(1, 0, 4);
         h.read(1);
       },
       "update 1 A 0\nupdate 1 R 0\n", "accepted 1\nread 1 reset\n"},
      {"the peer's reset fails the pending operations",
       [](Harness& h) {
         h.syn(1);
         h.read(1);
         h.frame(kWindowUpdate, 0, 1, 0);
         h.frame(kWindowUpdate, kRst, 1, 0);
       },
       "update 1 A 0\n", "accepted 1\nread 1 reset\n"},
      {"a reset here sends RST and fails the operations",
       [](Harness& h) {
         h.syn(1);
         h.read(1);
         h.reset(1);
         h.write(1, 2);
       },
       "update 1 A 0\nupdate 1 R 0\n", "accepted 1\nread 1 aborted\nwrite 1 aborted\n"},
      {"a closed stream sends its queued data, then FIN",
       [](Harness& h) {
         h.syn(1);
         h.write(1, 7);
         h.close(1);
         h.read(1);
       },
       "update 1 A 0\ndata 1 - 7\nupdate 1 F 0\n", "accepted 1\nread 1 aborted\nwrite 1 ok\n"},
      {"a second read while one is pending",
       [](Harness& h) {
         h.syn(1);
         h.read(1);
         h.read(1);
       },
       "update 1 A 0\n", "accepted 1\nread 1 busy\n"},
      {"the frames of one byte stream read fill one program read",
       [](Harness& h) {
         h.syn(1);
         h.read(1);
         std::vector<unsigned char> bytes;
         for (int i = 0; i < 3; ++i) {
           std::vector<unsigned char> frame(kHeaderSize + 10, 'x');
           encodeHeader({kVersion, kData, 0, 1, 10}, frame.data());
           bytes.insert(bytes.end(), frame.begin(), frame.end());
         }
         h.engine().receive(bytes.data(), bytes.size(), h.now);
       },
       "update 1 A 0\n", "accepted 1\nread 1 ok 30\n"},
  });
}

TEST_F(EngineTest, WindowsCreditAndPings) {
  run({
      {"credit goes back once a quarter of the window was read",
       [](Harness& h) {
         h.syn(1);
         h.data(1, 0, kInitialWindow / 4 - 1);
         h.read(1);
         h.data(1, 0, 1);
         h.read(1);
       },
       "update 1 A 0\nupdate 1 - 65536\n", "accepted 1\nread 1 ok 65535\nread 1 ok 1\n"},
      {"data waits for the send window and goes when it opens",
       [](Harness& h) {
         h.syn(1);
         h.write(1, kInitialWindow + 100);
         // One write carries 256 KiB at most, frame headers included.
         EXPECT_EQ(h.output(),
                   "update 1 A 0\ndata 1 - 65536\ndata 1 - 65536\ndata 1 - 65536\ndata 1 - "
                   "65524\n");
         EXPECT_EQ(h.output(), "data 1 - 12\n");
         EXPECT_EQ(h.engine().sendWindow(h.stream(1)), 0u);
         EXPECT_EQ(h.output(), "");
         h.frame(kWindowUpdate, 0, 1, 50);
         EXPECT_EQ(h.output(), "data 1 - 50\n");
         h.frame(kWindowUpdate, 0, 1, 1000);
       },
       "data 1 - 50\n", "accepted 1\nwrite 1 ok\n"},
      {"a ping is answered with its value", [](Harness& h) { h.frame(kPing, kSyn, 0, 0xdeadbeef); },
       "ping A 3735928559\n", ""},
      {"our ping's answer is an event",
       [](Harness& h) {
         h.ping();
         h.frame(kPing, kAck, 0, 1);
       },
       "ping S 1\n", "pong 1\n"},
  });
}

TEST_F(EngineTest, AWindowGrowsOnlyWhileTheReaderKeepsUpWithinRoundTrips) {
  Harness h;
  h.syn(1);
  h.output();
  h.read(1);
  h.data(1, 0, kInitialWindow / 2);
  EXPECT_EQ(h.output(), "update 1 - 131072\n");
  h.read(1);
  h.data(1, 0, kInitialWindow / 2);
  // A window's worth consumed: growth wants a round trip sample first.
  EXPECT_EQ(h.output(), "ping S 1\nupdate 1 - 131072\n");
  h.now += std::chrono::milliseconds(2);
  h.frame(kPing, kAck, 0, 1);
  h.read(1);
  h.data(1, 0, kInitialWindow / 2);
  h.read(1);
  h.data(1, 0, kInitialWindow / 2);
  // Within two round trips of the epoch's start: the window doubles, granted with the credit.
  EXPECT_EQ(h.output(), "update 1 - 131072\nupdate 1 - 393216\n");
  EXPECT_EQ(h.engine().receiveWindow(h.stream(1)), 2 * kInitialWindow);
}

TEST_F(EngineTest, GoAwayFromEitherSideAndTheStreamCap) {
  Limits two;
  two.maxOpenStreams = 2;
  run({
      {"the peer's normal go away lets open streams finish and refuses new ones",
       [](Harness& h) {
         h.syn(1);
         h.frame(kGoAway, 0, 0, kNormal);
         h.syn(3);
         h.write(1, 5);
       },
       "update 1 A 0\nupdate 3 R 0\ndata 1 - 5\n", "accepted 1\nwrite 1 ok\n"},
      {"the peer's go away with an error ends the session without a word",
       [](Harness& h) {
         h.syn(1);
         h.read(1);
         h.frame(kGoAway, 0, 0, kInternalError);
       },
       "update 1 A 0\n", "accepted 1\nread 1 closed\nended closed\n"},
      {"closing here resets the open streams, then go away 0",
       [](Harness& h) {
         h.syn(1);
         h.write(1, 4);
         h.read(1);
         h.closeSession();
       },
       "update 1 A 0\ndata 1 - 4\nupdate 1 R 0\ngoaway 0\n",
       "accepted 1\nwrite 1 ok\nread 1 closed\nended ok goaway\n"},
      {"SYNs beyond the cap are refused with RST",
       [](Harness& h) {
         h.syn(1);
         h.syn(3);
         h.syn(5);
         h.reset(1);
         h.syn(7);
       },
       "update 1 A 0\nupdate 3 A 0\nupdate 5 R 0\nupdate 1 R 0\nupdate 7 A 0\n",
       "accepted 1\naccepted 3\naccepted 7\n", Role::kGateway, two},
      {"the client opens odd ids and refuses the gateway's SYNs",
       [](Harness& h) {
         h.open();
         h.open();
         h.syn(2);
         h.frame(kWindowUpdate, kAck, 1, 0);
         h.write(3, 1);
       },
       "update 1 S 0\nupdate 3 S 0\nupdate 2 R 0\ndata 3 - 1\n", "write 3 ok\n", Role::kClient},
  });
}

TEST_F(EngineTest, TheClientSideOpensNoMoreThanTheCap) {
  Limits one;
  one.maxOpenStreams = 1;
  Harness client(Role::kClient, one);
  client.open();
  EXPECT_THROW(client.open(), std::exception);
  Harness gateway;
  EXPECT_THROW(gateway.open(), std::exception);
}

TEST_F(EngineTest, TheBufferBudgetResetsTheFullestStreams) {
  struct BudgetCase {
    const char* name;
    std::size_t sessionBudget;
    std::size_t sharedBudget;
    const char* output;
    const char* events;
  };
  const std::vector<BudgetCase> cases = {
      // 100 + 200 + 150 KiB held: past 400 KiB the fullest (3) goes, then the budget holds.
      {"past the session's budget", 400 * 1024, 512 * 1024 * 1024, "update 3 R 0\n",
       "read 3 budget\nread 5 ok 153600\n"},
      // Past the context's budget a session gives up its largest down to a quarter of its own.
      {"past the context's budget", 512 * 1024, 200 * 1024, "update 3 R 0\nupdate 5 R 0\n",
       "read 3 budget\nread 5 budget\n"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Limits limits;
    limits.maxBufferedBytes = test.sessionBudget;
    Harness h(Role::kGateway, limits, test.sharedBudget);
    h.syn(1);
    h.syn(3);
    h.syn(5);
    h.output();
    h.events.clear();
    h.data(1, 0, 100 * 1024);
    h.data(3, 0, 200 * 1024);
    h.data(5, 0, 150 * 1024);
    EXPECT_EQ(h.output(), test.output);
    h.read(3);
    h.read(5);
    EXPECT_EQ(h.events, test.events);
    EXPECT_LE(h.engine().buffered(), test.sessionBudget);
    EXPECT_EQ(h.shared().used(), h.engine().buffered());
  }
}

TEST_F(EngineTest, NearTheBudgetCreditIsHeldBackAndReturnedOnceItDrains) {
  Limits limits;
  limits.maxBufferedBytes = 256 * 1024;  // near it from 128 KiB
  Harness h(Role::kGateway, limits);
  h.syn(1);
  h.syn(3);
  h.output();
  h.data(3, 0, 130 * 1024);  // unread: the session is near its budget
  h.read(1);
  h.data(1, 0, kInitialWindow / 2);
  // Under pressure only a small window stays open: no credit while it holds 128 KiB still.
  EXPECT_EQ(h.output(), "");
  h.read(3);
  // The buffers drained: the credit held back goes out.
  EXPECT_EQ(h.output(), "update 1 - 131072\nupdate 3 - 133120\n");
}

TEST_F(EngineTest, TheEndFailsEveryStreamAndFinishesTheClosedOnes) {
  Harness h;
  h.syn(1);
  h.syn(3);
  h.read(1);
  h.write(3, 1 << 20);  // more than the window: stays queued
  h.engine().closeStream(h.stream(3), h.now);
  h.output();
  h.events.clear();
  h.engine().fail(makeErrorCode(NetError::kSessionClosed));
  EXPECT_EQ(h.output(), "");  // nothing more is sent
  // The streams end in the table's order; the session's end comes last.
  // Stream 3 was closed: its handle keeps no data from now on; stream 1 is reset by the end.
  EXPECT_TRUE(h.finished == "3 1 " || h.finished == "1 3 ") << h.finished;
  for (const char* line : {"read 1 closed\n", "write 3 closed\n"}) {
    EXPECT_NE(h.events.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(h.events.substr(h.events.size() - 13), "ended closed\n");
  h.events.clear();
  h.read(1);
  EXPECT_EQ(h.events, "read 1 closed\n");
  EXPECT_FALSE(h.engine().isRunning());
  EXPECT_EQ(h.engine().streamCount(), 0u);
  EXPECT_EQ(h.shared().used(), 0u);
}

// A stream's state stays while the stream is in the protocol or its handle holds it: a handle kept
// after both ends still reads what arrived; one let go takes the unread bytes with it.
TEST_F(EngineTest, AStreamsStateStaysWhileItsHandleHoldsIt) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> script;
    const char* events;  // after the stream has ended both ways
    std::size_t buffered;
  };
  const auto endBothWays = [](Harness& h) {
    h.syn(1);
    h.data(1, 0, 100);
    h.shutdown(1);
    h.output();
  };
  const Case cases[] = {
      {"let go before it ends: its bytes go when it leaves",
       [&](Harness& h) {
         endBothWays(h);
         h.release(1);
         EXPECT_EQ(h.engine().buffered(), 100u);
         h.data(1, kFin, 0);
       },
       "", 0},
      {"let go after it ended: its bytes go at once",
       [&](Harness& h) {
         endBothWays(h);
         h.data(1, kFin, 0);
         EXPECT_EQ(h.engine().buffered(), 100u);
         h.release(1);
       },
       "", 0},
      {"kept after it ended: it reads what arrived, then the end",
       [&](Harness& h) {
         endBothWays(h);
         h.data(1, kFin, 0);
         h.read(1);
         h.read(1);
       },
       "read 1 ok 100\nread 1 eof\n", 0},
      {"kept after it ended: the peer may open a new stream with its id",
       [&](Harness& h) {
         endBothWays(h);
         h.data(1, kFin, 0);
         h.syn(1);
         h.read(1);  // the new stream's: it waits
       },
       "accepted 1\n", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    c.script(h);
    EXPECT_EQ(h.events.substr(h.events.find("accepted 1\n") + 11), c.events);
    EXPECT_EQ(h.engine().buffered(), c.buffered);
    EXPECT_EQ(h.shared().used(), c.buffered);
    EXPECT_TRUE(h.engine().isRunning());
  }
}

}  // namespace
}  // namespace quarn::io::yamux
