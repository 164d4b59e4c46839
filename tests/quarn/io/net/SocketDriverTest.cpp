// The socket driver under the TCP stream (and the TLS stream layered on that): readiness waits,
// reads and queued gather writes under the time limits, how they end when the socket closes under
// them, and the reads, sends and half-close that must keep the order of the queued writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <vector>

#include "NetTestSupport.h"
#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/SocketDriver.h"

namespace quarn::io::test {
namespace {

using Clock = std::chrono::steady_clock;
using Error = boost::system::error_code;

const Error kTimedOut = boost::asio::error::timed_out;
const Error kAborted = boost::asio::error::operation_aborted;
const Error kWouldBlock = boost::asio::error::would_block;

struct Completion {
  Error error;
  std::size_t bytes = 0;
};

// A driver of a socket accepted on loopback whose peer is a plain socket that the test drives
// (it never sends or reads unless told to). Each case gets its own, so that no state carries
// over.
class LoopbackStream {
 public:
  LoopbackStream() : context_(IOContextFactory::createIOContext(2, 0)) {
    auto& asio = asioContextOf(*context_);
    boost::asio::ip::tcp::acceptor acceptor(asio.getAsioContext(),
                                            {boost::asio::ip::make_address("127.0.0.1"), 0});
    peer_ = std::make_unique<RawSocket>(acceptor.local_endpoint().port());
    EXPECT_TRUE(peer_->isConnected());
    SocketDriver::Socket socket(asio.makeStrand());
    Error error;
    acceptor.accept(socket, error);
    EXPECT_FALSE(error) << error.message();
    if (!error) driver_ = SocketDriver::create(asio, std::move(socket));
  }
  ~LoopbackStream() {
    if (driver_) driver_->closeAfterWrites();
    context_->stop();
  }
  LoopbackStream(const LoopbackStream&) = delete;
  LoopbackStream& operator=(const LoopbackStream&) = delete;

  bool ready() const { return driver_ != nullptr; }
  SocketDriver& driver() { return *driver_; }
  RawSocket& peer() { return *peer_; }

  // Runs `job` on the stream's strand and waits until it has run.
  template <typename Job>
  bool onStrand(Job job) {
    auto done = std::make_shared<Outcome<bool>>();
    auto future = done->future();
    boost::asio::post(driver_->getStrand(), [job = std::move(job), done]() mutable {
      job();
      done->set(true);
    });
    return await(future).has_value();
  }

  // Strand only: fills the socket's send buffer (and the peer's receive buffer) until the
  // socket takes no more, so that the next write has to wait for the peer. Gives the bytes sent.
  std::size_t fillSendBuffer() {
    const std::vector<unsigned char> chunk(64 * 1024);
    std::size_t total = 0;
    for (;;) {
      Error error;
      total += driver().trySend(chunk.data(), chunk.size(), error);
      if (error == kWouldBlock || error == boost::asio::error::try_again) return total;
      if (error) {
        ADD_FAILURE() << error.message();
        return total;
      }
    }
  }

 private:
  std::shared_ptr<IIOContext> context_;
  std::unique_ptr<RawSocket> peer_;
  std::shared_ptr<SocketDriver> driver_;
};

enum class Operation { kReadinessWait, kReadSome, kWrite };

// Strand only: starts `operation` on `driver`; the future gives how it ended.
std::future<Completion> start(SocketDriver& driver, Operation operation,
                              std::vector<unsigned char> bytes = std::vector<unsigned char>(4096)) {
  auto outcome = std::make_shared<Outcome<Completion>>();
  auto future = outcome->future();
  auto buffer = std::make_shared<std::vector<unsigned char>>(std::move(bytes));
  switch (operation) {
    case Operation::kReadinessWait:
      driver.waitReadable([outcome](const Error& error) { outcome->set({error, 0}); });
      break;
    case Operation::kReadSome:
      driver.readSome(buffer->data(), buffer->size(),
                      [outcome, buffer](const Error& error, std::size_t bytes) {
                        outcome->set({error, bytes});
                      });
      break;
    case Operation::kWrite:
      driver.gatherWrite({boost::asio::buffer(*buffer)}, [outcome, buffer](const Error& error) {
        outcome->set({error, 0});
      });
      break;
  }
  return future;
}

TEST(SocketDriverTest, OperationsEndedByTheSocketClosingReportWhy) {
  // kReadDeadline: a total limit on reading, with no idle limit. kClose cuts the connection;
  // kCloseAfterWrites is the stream's graceful close, which ends reading at once.
  enum class Cause {
    kOwnTimeLimit,
    kOtherDirectionsTimeLimit,
    kReadDeadline,
    kClose,
    kCloseAfterWrites
  };
  struct Case {
    const char* name;
    Operation operation;
    Cause cause;
    Error expected;
  };
  const Case cases[] = {
      {"readiness wait, read time limit", Operation::kReadinessWait, Cause::kOwnTimeLimit,
       kTimedOut},
      {"readiness wait, close", Operation::kReadinessWait, Cause::kClose, kAborted},
      {"read, read time limit", Operation::kReadSome, Cause::kOwnTimeLimit, kTimedOut},
      {"read, close", Operation::kReadSome, Cause::kClose, kAborted},
      {"readiness wait, graceful close", Operation::kReadinessWait, Cause::kCloseAfterWrites,
       kAborted},
      {"read, graceful close", Operation::kReadSome, Cause::kCloseAfterWrites, kAborted},
      {"readiness wait, total read deadline", Operation::kReadinessWait, Cause::kReadDeadline,
       kTimedOut},
      {"read, total read deadline", Operation::kReadSome, Cause::kReadDeadline, kTimedOut},
      {"write, write time limit", Operation::kWrite, Cause::kOwnTimeLimit, kTimedOut},
      {"write, close", Operation::kWrite, Cause::kClose, kAborted},
      // The socket closes because a read waited too long; the write had no limit of its own.
      {"write, read time limit", Operation::kWrite, Cause::kOtherDirectionsTimeLimit, kAborted},
  };
  constexpr std::uint32_t kLimitMs = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackStream loopback;
    ASSERT_TRUE(loopback.ready());
    SocketDriver& driver = loopback.driver();
    const bool writing = c.operation == Operation::kWrite;
    if (c.cause == Cause::kOwnTimeLimit) {
      driver.setTimeLimit(writing ? SocketDriver::kWrite : SocketDriver::kRead, kLimitMs);
    } else if (c.cause == Cause::kOtherDirectionsTimeLimit) {
      driver.setTimeLimit(SocketDriver::kRead, kLimitMs);
    }
    std::future<Completion> result;
    std::future<Completion> otherResult;
    const auto started = Clock::now();
    ASSERT_TRUE(loopback.onStrand([&] {
      if (c.cause == Cause::kReadDeadline) {
        loopback.driver().setReadDeadline(Clock::now() + std::chrono::milliseconds(kLimitMs));
      }
      if (writing) loopback.fillSendBuffer();
      // More than the socket buffers can take however they are sized: space the kernel frees
      // after the filling (segments still leaving) must not let the write end.
      result = writing ? start(loopback.driver(), c.operation,
                               std::vector<unsigned char>(16 * 1024 * 1024))
                       : start(loopback.driver(), c.operation);
      if (c.cause == Cause::kOtherDirectionsTimeLimit) {
        otherResult = start(loopback.driver(), Operation::kReadinessWait);
      }
    }));
    if (c.cause == Cause::kClose) loopback.driver().close();
    if (c.cause == Cause::kCloseAfterWrites) driver.closeAfterWrites();
    const auto completion = await(result);
    ASSERT_TRUE(completion);
    EXPECT_EQ(completion->error, c.expected) << completion->error.message();
    EXPECT_EQ(completion->bytes, 0u);
    EXPECT_FALSE(driver.isOpen());
    if (c.cause != Cause::kClose && c.cause != Cause::kCloseAfterWrites) {
      EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(kLimitMs));
    }
    if (c.cause == Cause::kOtherDirectionsTimeLimit) {
      const auto other = await(otherResult);
      ASSERT_TRUE(other);
      EXPECT_EQ(other->error, kTimedOut) << other->error.message();
    }
    // What layered streams do next on the closed socket reports the same reasons.
    ASSERT_TRUE(loopback.onStrand([&] {
      unsigned char byte = 0;
      Error readError;
      Error sendError;
      EXPECT_EQ(loopback.driver().tryRead(&byte, 1, readError), 0u);
      EXPECT_EQ(loopback.driver().trySend(&byte, 1, sendError), 0u);
      const bool closed = c.cause == Cause::kClose || c.cause == Cause::kCloseAfterWrites;
      const bool readLimit = !closed && !(writing && c.cause == Cause::kOwnTimeLimit);
      const bool writeLimit = writing && c.cause == Cause::kOwnTimeLimit;
      EXPECT_EQ(readError, readLimit ? kTimedOut : kAborted) << readError.message();
      EXPECT_EQ(sendError, writeLimit ? kTimedOut : kAborted) << sendError.message();
    }));
  }
}

// A read or write that the socket finished at once (its completion is already queued) when the
// socket is closed before its handler runs: the handler must not see success on a closed socket.
TEST(SocketDriverTest, OperationsFinishedJustBeforeTheCloseDoNotReportSuccess) {
  struct Case {
    const char* name;
    Operation operation;
  };
  for (const Case& c : {Case{"read", Operation::kReadSome}, Case{"write", Operation::kWrite}}) {
    SCOPED_TRACE(c.name);
    LoopbackStream loopback;
    ASSERT_TRUE(loopback.ready());
    SocketDriver& driver = loopback.driver();
    auto result = std::make_shared<Outcome<std::future<Completion>>>();
    auto started = result->future();
    const auto startAndClose = [&driver, result, operation = c.operation] {
      result->set(start(driver, operation));
      driver.close();  // on the strand: closes before the completion can run
    };
    if (c.operation == Operation::kReadSome) {
      ASSERT_TRUE(loopback.peer().send({42}));
      // Started once the byte is in the socket, so that the read completes as it starts.
      ASSERT_TRUE(loopback.onStrand([&driver, startAndClose] {
        driver.waitReadable([startAndClose](const Error& error) {
          EXPECT_FALSE(error) << error.message();
          startAndClose();
        });
      }));
    } else {
      ASSERT_TRUE(loopback.onStrand(startAndClose));
    }
    auto future = await(started);
    ASSERT_TRUE(future);
    const auto completion = await(*future);
    ASSERT_TRUE(completion);
    EXPECT_EQ(completion->error, kAborted) << completion->error.message();
    EXPECT_EQ(completion->bytes, 0u);
  }
}

// A readiness wait takes the first bytes from the socket (a receive costs Asio less than a bare
// wait); the reads after it must still get every byte in order, then how the peer ended.
TEST(SocketDriverTest, ReadsAfterAReadinessWaitGetEveryByteThenThePeersEnd) {
  struct Case {
    const char* name;
    std::size_t bytes;
    std::size_t readSize;
    bool reset;  // the peer resets instead of closing in order
  };
  for (const Case& c : {Case{"one byte", 1, 4096, false}, Case{"a small message", 35, 4096, false},
                        Case{"more than the wait takes", 5000, 4096, false},
                        Case{"reads smaller than the wait took", 200, 7, false},
                        Case{"then a reset", 100, 4096, true}}) {
    SCOPED_TRACE(c.name);
    LoopbackStream loopback;
    ASSERT_TRUE(loopback.ready());
    SocketDriver& driver = loopback.driver();
    const auto sent = pattern(c.bytes);
    ASSERT_TRUE(loopback.peer().send(std::vector<unsigned char>(sent.begin(), sent.end())));
    if (c.reset) {
      loopback.peer().reset();
    } else {
      loopback.peer().endSending();
    }
    struct State {
      std::vector<unsigned char> received;
      Outcome<Error> end;
    };
    auto state = std::make_shared<State>();
    auto ended = state->end.future();
    // Waits, then reads until the socket is empty or ends; waits again while it is empty.
    auto step = std::make_shared<std::function<void()>>();
    *step = [&driver, state, step, size = c.readSize] {
      driver.waitReadable([&driver, state, step, size](const Error& error) {
        if (error) {
          state->end.set(error);
          *step = nullptr;
          return;
        }
        std::vector<unsigned char> chunk(size);
        for (;;) {
          Error readError;
          const std::size_t got = driver.tryRead(chunk.data(), chunk.size(), readError);
          if (SocketDriver::wouldBlock(readError)) break;
          if (readError) {
            state->end.set(readError);
            *step = nullptr;  // ends the cycle through the handler
            return;
          }
          state->received.insert(state->received.end(), chunk.begin(), chunk.begin() + got);
        }
        (*step)();
      });
    };
    ASSERT_TRUE(loopback.onStrand([step] { (*step)(); }));
    const auto end = await(ended);
    ASSERT_TRUE(end);
    if (c.reset) {
      EXPECT_EQ(*end, boost::asio::error::connection_reset) << end->message();
      // What arrived before the reset came out in order (the reset may drop the rest).
      EXPECT_TRUE(std::equal(state->received.begin(), state->received.end(), sent.begin()));
    } else {
      EXPECT_EQ(*end, boost::asio::error::eof) << end->message();
      EXPECT_EQ(state->received, std::vector<unsigned char>(sent.begin(), sent.end()));
    }
  }
}

// Bytes sent at once by a layered stream, and the end of the sending side, must wait for the
// writes queued before them: the peer gets everything in order, then the end.
TEST(SocketDriverTest, SendsAndTheHalfCloseKeepTheOrderOfQueuedWrites) {
  LoopbackStream loopback;
  ASSERT_TRUE(loopback.ready());
  SocketDriver& driver = loopback.driver();
  const std::vector<unsigned char> queued = {'q', 'u', 'e', 'u', 'e', 'd'};
  const std::vector<unsigned char> later = {'l', 'a', 't', 'e', 'r'};
  std::size_t filled = 0;
  std::future<Completion> written;
  ASSERT_TRUE(loopback.onStrand([&] {
    filled = loopback.fillSendBuffer();
    written = start(driver, Operation::kWrite, queued);
    Error error;
    // The socket may have room again by now; the queued write must still go first.
    EXPECT_EQ(driver.trySend(later.data(), later.size(), error), 0u);
    EXPECT_EQ(error, kWouldBlock) << error.message();
    driver.shutdownSend();
  }));
  // The peer reads everything; the queued write completes, and the end follows it.
  const auto received = loopback.peer().receive(filled + queued.size());
  ASSERT_TRUE(received);
  EXPECT_TRUE(std::equal(queued.begin(), queued.end(), received->end() - 6));
  const auto completion = await(written);
  ASSERT_TRUE(completion);
  EXPECT_FALSE(completion->error) << completion->error.message();
  EXPECT_TRUE(loopback.peer().waitForClose());
  // Reading goes on after the half-close; writing does not.
  ASSERT_TRUE(loopback.peer().send({7}));
  std::future<Completion> read;
  std::future<Completion> refused;
  ASSERT_TRUE(loopback.onStrand([&] {
    read = start(driver, Operation::kReadSome);
    refused = start(driver, Operation::kWrite, later);
  }));
  const auto readCompletion = await(read);
  ASSERT_TRUE(readCompletion);
  EXPECT_FALSE(readCompletion->error) << readCompletion->error.message();
  EXPECT_EQ(readCompletion->bytes, 1u);
  const auto refusal = await(refused);
  ASSERT_TRUE(refusal);
  EXPECT_TRUE(refusal->error);
}

}  // namespace
}  // namespace quarn::io::test
