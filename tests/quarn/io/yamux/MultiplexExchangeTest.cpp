// The exchange end to end: the client side of this layer against the gateway side, over TCP.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/IHandlerStrand.h"
#include "quarn/io/yamux/YamuxTestSupport.h"

namespace quarn::io::test {
namespace {

class MultiplexExchangeTest : public ::testing::Test {
 protected:
  GatewayHarness harness_;
};

// Each of the 200 streams gets its own pattern seed `i`, so if one stream's echo ever landed on
// another stream, the byte comparison below would fail.
TEST_F(MultiplexExchangeTest, ManyConcurrentExtensionsEcho) {
  ClientSession client(harness_.context(), harness_.port());
  ASSERT_TRUE(client.connected());
  constexpr int kExtensions = 200;
  constexpr std::size_t kBytes = 40 * 1024;
  std::vector<std::shared_ptr<IMultiplexExtension>> extensions;
  std::vector<std::future<ReadResult>> echoes;
  std::vector<std::future<ErrorCode>> writes;
  for (int i = 0; i < kExtensions; ++i) {
    extensions.push_back(client.open("echo"));
    // The read is armed before the write is issued, so the echoed bytes have a reader waiting from
    // the start.
    echoes.push_back(collect(extensions.back()->getStream(), kBytes));
    auto write = std::make_shared<WriteOnce>(pattern(kBytes, i));
    writes.push_back(write->future());
    extensions.back()->getStream()->write(write);
  }
  for (int i = 0; i < kExtensions; ++i) {
    SCOPED_TRACE(i);
    // An await that runs out gives no value; `value_or` turns that into `timedOut`, a non-empty
    // error, so a hung write fails here instead of passing as "no error".
    EXPECT_FALSE(await(writes[i]).value_or(ErrorCodeUtil::timedOut()));
    const auto echo = await(echoes[i]);
    ASSERT_TRUE(echo);
    EXPECT_FALSE(echo->error) << echo->error.message();
    EXPECT_TRUE(echo->bytes == pattern(kBytes, i));
  }
  // This is read only after every echo has come back; none of the 200 streams was closed or shut
  // for writing, and the client exchange still counts all of them.
  EXPECT_EQ(client.exchange().getExtensionCount(), static_cast<std::size_t>(kExtensions));
}

// A 12 MiB echo and a 9 MiB source run at the same time on one session. Both are far beyond one
// window, so each direction finishes only if window updates keep flowing while the other direction
// is busy.
TEST_F(MultiplexExchangeTest, TransfersFarBeyondTheWindowBothWays) {
  ClientSession client(harness_.context(), harness_.port());
  ASSERT_TRUE(client.connected());
  const Bytes payload = pattern(12 * 1024 * 1024, 3);
  auto echo = client.open("echo");
  auto echoed = collect(echo->getStream(), payload.size());
  auto source = client.open("source:9437184");  // 9 MiB from the gateway at the same time
  auto sourced = collect(source->getStream(), 0);
  EXPECT_FALSE(writeAll(*echo->getStream(), payload));
  const auto back = await(echoed);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->error);
  EXPECT_TRUE(back->bytes == payload);
  const auto fromGateway = await(sourced);
  ASSERT_TRUE(fromGateway);
  // The whole 9 MiB arrives together with the end error, which shows that the gateway's end came
  // after its last byte.
  EXPECT_TRUE(ErrorCodeUtil::isConnectionClosedError(fromGateway->error));  // FIN after the data
  // 9437184 is 9 × 1024 × 1024, the length asked for in the service name; the source writes seed
  // 7.
  EXPECT_TRUE(fromGateway->bytes == pattern(9437184, 7));
}

TEST_F(MultiplexExchangeTest, HalfCloseLetsThePeerAnswerAfterTheEnd) {
  ClientSession client(harness_.context(), harness_.port());
  ASSERT_TRUE(client.connected());
  // The `count` service answers with the decimal number of bytes it received, and only once this
  // side has ended writing.
  auto extension = client.open("count");
  EXPECT_FALSE(writeAll(*extension->getStream(), pattern(1000 * 1000, 4)));
  // After the end of writing, writes are refused with `kWriteShutDown` while reading still works:
  // a half close.
  extension->shutdownWrite();
  EXPECT_EQ(writeAll(*extension->getStream(), toBytes("late")),
            ErrorCode(makeErrorCode(NetError::kWriteShutDown)));
  const auto answer = readToEnd(extension->getStream());
  EXPECT_EQ(toText(answer.bytes), "1000000");
  // The answer ends with `endOfStream` rather than a reset, so the gateway ended its own side
  // normally after answering.
  EXPECT_EQ(answer.error, ErrorCodeUtil::endOfStream());
  EXPECT_FALSE(extension->getStream()->isReadable());
}

// Writes from a program thread leave through a hop to the byte stream's strand; the end of
// writing that follows at once, before any of them completed, must still come after all of them.
TEST_F(MultiplexExchangeTest, WritesNotWaitedForArriveInOrderBeforeTheEnd) {
  struct Case {
    int writes;
    std::size_t bytesEach;
  };
  const Case cases[] = {{1, 1}, {64, 1000}, {3, 200 * 1024}};  // the last beyond one window
  ClientSession client(harness_.context(), harness_.port());
  ASSERT_TRUE(client.connected());
  // Every case runs on the same client session but on a fresh echo extension, so nothing left from
  // one case reaches the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.writes << " writes of " << c.bytesEach);
    auto extension = client.open("echo");
    auto stream = extension->getStream();
    Bytes all;
    std::vector<std::future<ErrorCode>> written;
    // Each piece gets its own seed, so pieces echoed out of order would no longer equal `all`.
    for (int i = 0; i < c.writes; ++i) {
      const Bytes piece = pattern(c.bytesEach, i + 1);
      all.insert(all.end(), piece.begin(), piece.end());
      auto write = std::make_shared<WriteOnce>(piece);
      written.push_back(write->future());
      stream->write(write);
    }
    // This may run while every write is still queued for the strand; the echo comes back whole
    // only if the end is sent behind all of them.
    extension->shutdownWrite();
    const auto echo = readToEnd(stream);
    EXPECT_EQ(echo.error, ErrorCodeUtil::endOfStream()) << echo.error.message();
    EXPECT_TRUE(echo.bytes == all) << echo.bytes.size() << " of " << all.size() << " bytes";
    // The completions are checked only after the echo: none of them may report an error, so none
    // was dropped or failed by the end of writing that followed it.
    for (auto& result : written) EXPECT_FALSE(await(result).value_or(ErrorCodeUtil::timedOut()));
  }
}

// Writes that are refused at once (after the end of writing, after a close) or carry nothing
// still complete after the writes made before them, which wait for window here.
TEST_F(MultiplexExchangeTest, RefusedAndEmptyWritesCompleteAfterTheWritesBeforeThem) {
  // What happens between the two writes: an end of writing, a close, or nothing (in that case the
  // second write carries no bytes).
  enum class Then { kShutdownWrite, kClose, kNothing };
  struct Case {
    const char* name;
    Then then;
    Bytes last;
    ErrorCode lastError;
  };
  // Each case pairs the second write's bytes with the error its completion must report; the empty
  // write must complete with no error.
  const Case cases[] = {
      {"after the end of writing", Then::kShutdownWrite, toBytes("late"),
       makeErrorCode(NetError::kWriteShutDown)},
      {"after a close", Then::kClose, toBytes("late"), ErrorCodeUtil::canceled()},
      {"empty", Then::kNothing, Bytes(), ErrorCode()},
  };
  // The order in which two writes complete.
  struct CompletionLog {
    std::mutex mutex;
    std::vector<std::string> order;
    // Set once, by whichever completion is logged second, with the order in which both were seen.
    Outcome<std::vector<std::string>> bothDone;
  };
  // A write handler that logs its name, plus the error message when there is one, under the log's
  // mutex.
  class Recorded final : public IAsyncWriteHandler {
   public:
    Recorded(Bytes bytes, std::string name, std::shared_ptr<CompletionLog> log)
        : bytes_(std::move(bytes)), name_(std::move(name)), log_(std::move(log)) {}
    void writeCompleted(const ErrorCode& error) override {
      const std::lock_guard lock(log_->mutex);
      log_->order.push_back(name_ + (error ? ": " + error.message() : ""));
      // Only the second completion sets the outcome, so the test waits for both, whatever order
      // they come in.
      if (log_->order.size() == 2) log_->bothDone.set(log_->order);
    }
    Bytes& getBuffer() override { return bytes_; }

   private:
    Bytes bytes_;
    const std::string name_;
    const std::shared_ptr<CompletionLog> log_;
  };
  ClientSession client(harness_.context(), harness_.port());
  ASSERT_TRUE(client.connected());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `count` is used so the gateway's answer shows how many bytes the two writes really
    // delivered.
    auto extension = client.open("count");
    auto stream = extension->getStream();
    auto log = std::make_shared<CompletionLog>();
    auto done = log->bothDone.future();
    // Four times the initial window: it completes only as the gateway reads.
    stream->write(std::make_shared<Recorded>(pattern(1024 * 1024, 5), "first", log));
    if (c.then == Then::kShutdownWrite) extension->shutdownWrite();
    if (c.then == Then::kClose) stream->close();
    // Issued while the first write still waits for window, so its refusal or empty completion has
    // to be held back until the first one completes.
    stream->write(std::make_shared<Recorded>(c.last, "last", log));
    const auto completed = await(done);
    ASSERT_TRUE(completed);
    // For example, the close case expects "first" and then "last: " followed by the canceled
    // message; the empty case expects just "last".
    const std::vector<std::string> expected = {
        "first", std::string("last") + (c.lastError ? ": " + c.lastError.message() : "")};
    EXPECT_EQ(*completed, expected);
    // After a close the stream cannot be read. In the other two cases, `count` got exactly the
    // first write's 1048576 bytes (1024 × 1024): the refused or empty write added none.
    if (c.then != Then::kClose) {
      // The empty case never ended writing, and `count` answers only after the end, so writing is
      // ended here.
      if (c.then == Then::kNothing) extension->shutdownWrite();
      EXPECT_EQ(toText(readToEnd(stream).bytes), "1048576");
    }
  }
}

TEST_F(MultiplexExchangeTest, ResetEndsTheStreamOnTheOtherSideOnly) {
  ClientSession client(harness_.context(), harness_.port());
  ASSERT_TRUE(client.connected());
  auto byClient = client.open("hold");
  auto byGateway = client.open("hold");
  auto survivor = client.open("echo");
  // Waiting for three services ensures the gateway's ends of all three streams exist before they
  // are looked up by id.
  ASSERT_TRUE(harness_.waitForServices(3));
  const std::vector<std::shared_ptr<IMultiplexExtension>> gatewaySide = {
      harness_.extensionById(byClient->getId()), harness_.extensionById(byGateway->getId())};
  ASSERT_TRUE(gatewaySide[0] && gatewaySide[1]);

  // Client resets: the gateway's pending read ends with a connection-closed error.
  auto gatewayRead = collect(gatewaySide[0]->getStream(), 1);
  byClient->reset();
  const auto atGateway = await(gatewayRead);
  ASSERT_TRUE(atGateway);
  EXPECT_EQ(atGateway->error, ErrorCode(makeErrorCode(NetError::kStreamReset)));
  // `kStreamReset` is also reported as a connection-closed error, so callers that check for that
  // class see a reset too.
  EXPECT_TRUE(ErrorCodeUtil::isConnectionClosedError(atGateway->error));
  EXPECT_FALSE(gatewaySide[0]->getStream()->isOpen());

  // Gateway resets: the client's read fails the same way.
  auto clientRead = collect(byGateway->getStream(), 1);
  gatewaySide[1]->reset();
  const auto atClient = await(clientRead);
  ASSERT_TRUE(atClient);
  EXPECT_EQ(atClient->error, ErrorCode(makeErrorCode(NetError::kStreamReset)));

  // The echo stream opened beside them still carries data both ways after two resets: a reset ends
  // one stream, not the session.
  EXPECT_FALSE(writeAll(*survivor->getStream(), toBytes("still here")));
  EXPECT_EQ(toText(readExactly(survivor->getStream(), 10).bytes), "still here");
}

TEST_F(MultiplexExchangeTest, PingIsAnswered) {
  ClientSession client(harness_.context(), harness_.port());
  ASSERT_TRUE(client.connected());
  // The outcome is captured by shared pointer, so it stays alive for the callback however late the
  // pong arrives.
  auto pong = std::make_shared<Outcome<ErrorCode>>();
  auto future = pong->future();
  client.exchange().ping([pong](const ErrorCode& error) { pong->set(error); });
  const auto result = await(future);
  ASSERT_TRUE(result);
  // An answered ping reports an empty error.
  EXPECT_FALSE(*result);
}

TEST_F(MultiplexExchangeTest, AReaderThatStopsStallsOnlyItsOwnStream) {
  ClientSession client(harness_.context(), harness_.port());
  ASSERT_TRUE(client.connected());
  constexpr std::size_t kStalled = 64 * 1024 * 1024;
  constexpr std::size_t kFlowing = 8 * 1024 * 1024;
  auto stalled = client.open("source:" + std::to_string(kStalled));
  auto flowing = client.open("source:" + std::to_string(kFlowing));
  // Only the flowing stream is read; the stalled one is not touched until the flowing one has
  // ended.
  const auto got = readToEnd(flowing->getStream());
  EXPECT_EQ(got.bytes.size(), kFlowing);
  EXPECT_TRUE(got.bytes == pattern(kFlowing, 7));
  // The stalled stream's writes on the gateway got no further than its window (256 KiB) and one
  // write of 16 KiB.
  const std::size_t stalledWritten = harness_.sourceBytesWritten() - kFlowing;
  // 256 × 1024 + 16 × 1024 = 278528 bytes at most.
  EXPECT_LE(stalledWritten, 256u * 1024 + 16 * 1024);
  // Reading resumes it.
  const auto rest = readExactly(stalled->getStream(), 1024 * 1024);
  EXPECT_FALSE(rest.error);
  stalled->close();
}

TEST_F(MultiplexExchangeTest, ClosingExtensionsByPredicateLeavesTheOthers) {
  ClientSession client(harness_.context(), harness_.port());
  ASSERT_TRUE(client.connected());
  std::vector<std::shared_ptr<IMultiplexExtension>> extensions;
  for (int i = 0; i < 3; ++i) extensions.push_back(client.open("echo"));
  ASSERT_TRUE(harness_.waitForExtensions(3));
  // Only one client is connected, so the harness's first exchange is that client's gateway side.
  auto gateway = harness_.exchanges().at(0);
  const std::uint32_t doomed = extensions[1]->getId();
  int calls = 0;
  // The predicate is asked once per extension (three times here), and the result is the number of
  // extensions it picked and closed.
  const std::size_t closed =
      gateway->closeExtensions([&](const std::shared_ptr<IMultiplexExtension>& extension) {
        ++calls;
        return extension->getId() == doomed;
      });
  EXPECT_EQ(closed, 1u);
  EXPECT_EQ(calls, 3);
  // The picked stream ends on the client with `endOfStream`, a normal end rather than a reset.
  EXPECT_EQ(readToEnd(extensions[1]->getStream()).error, ErrorCodeUtil::endOfStream());
  for (int i : {0, 2}) {
    EXPECT_FALSE(writeAll(*extensions[i]->getStream(), toBytes("alive")));
    EXPECT_EQ(toText(readExactly(extensions[i]->getStream(), 5).bytes), "alive");
  }
  EXPECT_TRUE(gateway->isAlive());
}

// Without waiting: the predicate runs on the exchange's strand, the count (or what the
// predicate threw) comes back once, and only the extensions picked end.
TEST(MultiplexExchangeAsyncCloseTest, ClosingExtensionsByPredicateWithoutWaitingRunsOnTheStrand) {
  struct Case {
    const char* name;
    bool throws;  // the predicate throws at its first call
    std::size_t closed;
  };
  // Two cases: the predicate picks one of the three extensions, or it throws at its first call.
  for (const Case& c : {Case{"picks one", false, 1}, Case{"throws", true, 0}}) {
    SCOPED_TRACE(c.name);
    // A harness of its own: its counts start at zero.
    GatewayHarness harness;
    ClientSession client(harness.context(), harness.port());
    ASSERT_TRUE(client.connected());
    std::vector<std::shared_ptr<IMultiplexExtension>> extensions;
    for (int i = 0; i < 3; ++i) extensions.push_back(client.open("echo"));
    ASSERT_TRUE(harness.waitForExtensions(3));
    auto gateway = harness.exchanges().at(0);
    const std::uint32_t doomed = extensions[1]->getId();
    struct Seen {
      std::atomic<int> calls{0};
      std::atomic<int> offStrand{0};
      Outcome<std::pair<std::size_t, std::string>> done;
    };
    auto seen = std::make_shared<Seen>();
    auto done = seen->done.future();
    gateway->closeExtensionsAsync(
        [seen, doomed, throws = c.throws](const std::shared_ptr<IMultiplexExtension>& extension) {
          ++seen->calls;
          // A stream that does not offer `IHandlerStrand` is counted as off the strand as well.
          const auto* stranded = dynamic_cast<const IHandlerStrand*>(extension->getStream().get());
          if (stranded == nullptr || !stranded->getStrand().running_in_this_thread()) {
            ++seen->offStrand;
          }
          if (throws) throw std::runtime_error("predicate failed");
          return extension->getId() == doomed;
        },
        [seen](std::size_t closed, std::exception_ptr failure) {
          std::string why;
          try {
            if (failure) std::rethrow_exception(failure);
          } catch (const std::exception& e) {
            why = e.what();
          }
          seen->done.set({closed, why});
        });
    const auto result = await(done);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->first, c.closed);
    EXPECT_EQ(result->second, c.throws ? "predicate failed" : "");
    // A throw at the first call stops the walk: the predicate runs once and nothing is closed.
    EXPECT_EQ(seen->calls.load(), c.throws ? 1 : 3);
    EXPECT_EQ(seen->offStrand.load(), 0);
    if (!c.throws) {
      EXPECT_EQ(readToEnd(extensions[1]->getStream()).error, ErrorCodeUtil::endOfStream());
    }
    for (int i : {0, 1, 2}) {
      // Extension 1 is skipped only when it was closed; after a throw, all three must still echo.
      if (i == 1 && !c.throws) continue;
      EXPECT_FALSE(writeAll(*extensions[i]->getStream(), toBytes("alive")));
      EXPECT_EQ(toText(readExactly(extensions[i]->getStream(), 5).bytes), "alive");
    }
    EXPECT_TRUE(gateway->isAlive());
  }
}

// What the closing wakes on the strand (the operation's `done`, the read handler of a closed
// extension) runs behind the write of the closing frames: even work that waits until the client
// has seen its extension end does not hold that end up.
TEST(MultiplexExchangeAsyncCloseTest, TheClosingFramesLeaveAheadOfTheWorkTheyWake) {
  struct Case {
    const char* name;
    bool inReadHandler;  // else in `done`
  };
  // Waits on the strand for the client's end of the extension; records whether it came.
  struct Wait {
    // Shared, so the work on the strand can wait on it and the test can read its result
    // afterwards.
    std::shared_future<ReadResult> clientEnd;
    std::atomic<bool> seen{false};
    Outcome<bool> waited;
    void run() {
      // This blocks a strand thread for up to `kDeadline`. If the closing frames were queued
      // behind this work, the client's end could never arrive, and `seen` would stay false.
      seen = clientEnd.wait_for(kDeadline) == std::future_status::ready;
      waited.set(true);
    }
  };
  class WaitingReader final : public IAsyncReadHandler {
   public:
    explicit WaitingReader(std::shared_ptr<Wait> wait) : wait_(std::move(wait)) {}
    // The error is ignored: this read completes because its extension is closed, and the wait runs
    // from that completion.
    void readCompleted(const ErrorCode&) override { wait_->run(); }
    Bytes& getBuffer() override { return buffer_; }

   private:
    const std::shared_ptr<Wait> wait_;
    Bytes buffer_;
  };
  for (const Case& c : {Case{"in done", false}, Case{"in a read handler", true}}) {
    SCOPED_TRACE(c.name);
    GatewayHarness harness;
    ClientSession client(harness.context(), harness.port());
    ASSERT_TRUE(client.connected());
    auto extension = client.open("hold");
    ASSERT_TRUE(harness.waitForServices(1));
    auto wait = std::make_shared<Wait>();
    // The client reads its end of the extension with no fixed length, and the check below expects
    // this to finish with `endOfStream`.
    wait->clientEnd = collect(extension->getStream(), 0).share();
    auto waited = wait->waited.future();
    // In the read-handler case, a read is left pending on the gateway's end, so closing the
    // extension completes it on the strand.
    if (c.inReadHandler) {
      harness.extensionById(extension->getId())
          ->getStream()
          ->read(1, std::make_shared<WaitingReader>(wait));
    }
    // The predicate picks every extension; the held one is the only one.
    harness.exchanges().at(0)->closeExtensionsAsync(
        [](const std::shared_ptr<IMultiplexExtension>&) { return true; },
        [wait, inDone = !c.inReadHandler](std::size_t, const std::exception_ptr&) {
          if (inDone) wait->run();
        });
    // Longer than the wait on the strand, which fails the case when it runs out.
    ASSERT_TRUE(await(waited, 2 * kDeadline));
    EXPECT_TRUE(wait->seen.load());
    EXPECT_EQ(wait->clientEnd.get().error, ErrorCodeUtil::endOfStream());
  }
}

TEST_F(MultiplexExchangeTest, ClosingTheExchangeEndsEverything) {
  ClientSession client(harness_.context(), harness_.port());
  ASSERT_TRUE(client.connected());
  auto ended = std::make_shared<Outcome<ErrorCode>>();
  auto endedFuture = ended->future();
  // The client learns of the session's end through this callback, along with its reason.
  client.exchange().setCloseCallback([ended](const ErrorCode& reason) { ended->set(reason); });
  auto extension = client.open("hold");
  ASSERT_TRUE(harness_.waitForExtensions(1));
  auto pending = collect(extension->getStream(), 1);
  auto gateway = harness_.exchanges().at(0);
  gateway->close();
  // `isAlive` is already false once `close` returns on the gateway side.
  EXPECT_FALSE(gateway->isAlive());
  const auto read = await(pending);
  ASSERT_TRUE(read);
  EXPECT_TRUE(ErrorCodeUtil::isConnectionClosedError(read->error)) << read->error.message();
  EXPECT_TRUE(await(endedFuture));
  EXPECT_FALSE(client.exchange().isAlive());
  // An exchange that has ended refuses to open extensions with `IllegalStateException`.
  EXPECT_THROW(client.exchange().openExtension(), quarn::exception::IllegalStateException);
  std::vector<ErrorCode> reasons;
  ASSERT_TRUE(harness_.waitForEndedExchanges(1, &reasons));
  // The gateway's own close ends its exchange with an empty reason.
  EXPECT_FALSE(reasons.at(0));
}

TEST_F(MultiplexExchangeTest, FirstMessagesAboveTheLimitFailWithAProtocolError) {
  ClientSession client(harness_.context(), harness_.port());
  ASSERT_TRUE(client.connected());
  // 4096 bytes is accepted as a first message; the extension just ends normally because no service
  // has that name.
  auto atLimit = client.open(std::string(4096, 'x'));  // not a service: closed, no error
  EXPECT_EQ(readToEnd(atLimit->getStream()).error, ErrorCodeUtil::endOfStream());
  // 4097 is one byte over, and it is reported as a protocol error on the gateway.
  auto tooLong = client.open(std::string(4097, 'x'));
  ASSERT_TRUE(harness_.waitForFirstMessageErrors(1));
  const auto errors = harness_.firstMessageErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(ErrorCodeUtil::isProtocolError(errors[0])) << errors[0].message();
  // Even over the limit, only the stream ends (normally); the session stays alive.
  EXPECT_EQ(readToEnd(tooLong->getStream()).error, ErrorCodeUtil::endOfStream());
  EXPECT_TRUE(client.exchange().isAlive());
}

TEST_F(MultiplexExchangeTest, GatewaySideOpensNoExtensions) {
  ClientSession client(harness_.context(), harness_.port());
  ASSERT_TRUE(client.connected());
  client.open("hold");
  ASSERT_TRUE(harness_.waitForExtensions(1));
  // The gateway side accepts streams but cannot open them: `openExtension` is refused.
  EXPECT_THROW(harness_.exchanges().at(0)->openExtension(),
               quarn::exception::IllegalStateException);
  // `start` is refused on the gateway side as well.
  EXPECT_THROW(harness_.exchanges().at(0)->start(), quarn::exception::IllegalStateException);
}

// Records the error of a message receive and whether it ran on the stream's strand.
class StrandCheckedReceive final : public IAsyncMessageStreamReceiveHandler {
 public:
  // Only a reference is held, so the stream must outlive the handler; here the extension keeps it
  // alive.
  explicit StrandCheckedReceive(const IHandlerStrand& stream) : stream_(stream) {}
  void messageReceived(const ErrorCode& error) override {
    // The strand is checked at the moment the handler runs, and that result is recorded together
    // with the error.
    outcome.set({error, stream_.getStrand().running_in_this_thread()});
  }
  Bytes& getBuffer() override { return buffer_; }
  Outcome<std::pair<ErrorCode, bool>> outcome;

 private:
  const IHandlerStrand& stream_;
  Bytes buffer_;
};

TEST_F(MultiplexExchangeTest, ASecondReceiveIsRefusedOnTheStreamsStrand) {
  // The refusal and the pending receive's handler must not run at once: the refusal runs where
  // the stream's handlers run.
  ClientSession client(harness_.context(), harness_.port());
  ASSERT_TRUE(client.connected());
  auto extension = client.open("hold");
  // A message stream over the extension's byte stream; the receives below go through it.
  auto messages = StreamFactory::messageStream(extension->getStream());
  const auto* stranded = dynamic_cast<const IHandlerStrand*>(extension->getStream().get());
  ASSERT_NE(stranded, nullptr);
  auto pending = std::make_shared<StrandCheckedReceive>(*stranded);
  auto second = std::make_shared<StrandCheckedReceive>(*stranded);
  auto refused = second->outcome.future();
  messages->receive(pending);
  // Issued while the first receive is still pending, so it is refused with `kOperationInProgress`.
  messages->receive(second);
  const auto result = await(refused);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->first, ErrorCode(makeErrorCode(NetError::kOperationInProgress)));
  EXPECT_TRUE(result->second);
  // Closing the stream ends the pending receive; only its arrival is awaited, not its error.
  extension->getStream()->close();
  auto aborted = pending->outcome.future();
  EXPECT_TRUE(await(aborted));
}

// The I/O context's state text counts the exchange's objects with the sockets below them.
TEST(IOContextTest, StateTextCountsLiveObjects) {
  GatewayHarness harness;
  ClientSession client(harness.context(), harness.port());
  ASSERT_TRUE(client.connected());
  auto extension = client.open("echo");
  ASSERT_TRUE(harness.waitForExtensions(1));
  const std::string state = harness.context()->getStateText();
  // Both ends of the connection live on the harness context, the extension on both sides.
  EXPECT_NE(state.find("TCP streams: 2"), std::string::npos) << state;
  // The harness's listening server is the single socket server.
  EXPECT_NE(state.find("socket servers: 1"), std::string::npos) << state;
  EXPECT_NE(state.find("multiplexed exchanges: 2"), std::string::npos) << state;
  // One extension on the client and its counterpart on the gateway make two.
  EXPECT_NE(state.find("extensions: 2"), std::string::npos) << state;
}

}  // namespace
}  // namespace quarn::io::test
