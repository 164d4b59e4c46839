// The Asio face of a TCP stream that layered streams (TLS) use: readiness waits, single reads and
// queued gather writes under the stream's time limits, and how they end when the stream closes
// under them.

#include <gtest/gtest.h>
#include <poll.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <vector>

#include "NetTestSupport.h"
#include "quarn/io/net/TcpStream.h"

namespace quarn::io::test {
namespace {

using Clock = std::chrono::steady_clock;

class AcceptOne final : public IAsyncClientConnectionHandler {
 public:
  void handleClientConnection(std::shared_ptr<IAsyncTimeoutStream> stream) override {
    outcome_.set(std::dynamic_pointer_cast<TcpStream>(stream));
  }
  Outcome<std::shared_ptr<TcpStream>> outcome_;
};

struct Completion {
  boost::system::error_code error;
  std::size_t bytes = 0;
};

// A TCP stream accepted on loopback whose peer is a plain socket that the test drives (it never
// sends or reads unless told to). Each case gets its own, so that no state carries over.
class LoopbackStream {
 public:
  LoopbackStream() : context_(IOContextFactory::createIOContext(2, 0)) {
    auto accepted = std::make_shared<AcceptOne>();
    auto future = accepted->outcome_.future();
    server_ = SocketFactory::createAsyncSocketServer(context_, accepted, {"127.0.0.1"}, 0, {});
    server_->start();
    peer_ = std::make_unique<RawSocket>(server_->getPort());
    EXPECT_TRUE(peer_->isConnected());
    stream_ = await(future).value_or(nullptr);
  }
  ~LoopbackStream() {
    if (stream_) stream_->close();
    server_->stop();
    context_->stop();
  }
  LoopbackStream(const LoopbackStream&) = delete;
  LoopbackStream& operator=(const LoopbackStream&) = delete;

  bool ready() const { return stream_ != nullptr; }
  TcpStream& stream() { return *stream_; }
  RawSocket& peer() { return *peer_; }

  // Runs `job` on the stream's strand and waits until it has run.
  template <typename Job>
  bool onStrand(Job job) {
    auto done = std::make_shared<Outcome<bool>>();
    auto future = done->future();
    boost::asio::post(stream_->getStrand(), [job = std::move(job), done]() mutable {
      job();
      done->set(true);
    });
    return await(future).has_value();
  }

  // Strand only: fills the socket's send buffer (and the peer's receive buffer) until the
  // socket takes no more, so that the next write has to wait for the peer.
  void fillSendBuffer() {
    const std::vector<unsigned char> chunk(64 * 1024);
    for (;;) {
      boost::system::error_code error;
      stream_->getSocket().send(boost::asio::buffer(chunk), 0, error);
      if (error == boost::asio::error::would_block || error == boost::asio::error::try_again) {
        return;
      }
      ASSERT_FALSE(error) << error.message();
    }
  }

 private:
  std::shared_ptr<IIOContext> context_;
  std::shared_ptr<IAsyncSocketServer> server_;
  std::unique_ptr<RawSocket> peer_;
  std::shared_ptr<TcpStream> stream_;
};

enum class Operation { kReadinessWait, kReadSome, kWriteSome };

// Strand only: starts `operation` on `stream`; the future gives how it ended.
std::future<Completion> start(TcpStream& stream, Operation operation) {
  auto outcome = std::make_shared<Outcome<Completion>>();
  auto future = outcome->future();
  auto buffer = std::make_shared<std::vector<unsigned char>>(4096);
  auto handler = [outcome, buffer](const boost::system::error_code& error, std::size_t bytes) {
    outcome->set({error, bytes});
  };
  switch (operation) {
    case Operation::kReadinessWait:
      stream.asyncReadSome(boost::asio::null_buffers(), handler);
      break;
    case Operation::kReadSome:
      stream.asyncReadSome(boost::asio::buffer(*buffer), handler);
      break;
    case Operation::kWriteSome:
      stream.writeBuffers({boost::asio::buffer(*buffer)},
                          [handler](const boost::system::error_code& error) { handler(error, 0); });
      break;
  }
  return future;
}

TEST(TcpStreamLayerTest, OperationsEndedByTheStreamClosingReportWhy) {
  enum class Cause { kOwnTimeLimit, kOtherDirectionsTimeLimit, kClose };
  struct Case {
    const char* name;
    Operation operation;
    Cause cause;
    boost::system::error_code expected;
  };
  const boost::system::error_code timedOut = boost::asio::error::timed_out;
  const boost::system::error_code aborted = boost::asio::error::operation_aborted;
  const Case cases[] = {
      {"readiness wait, read time limit", Operation::kReadinessWait, Cause::kOwnTimeLimit,
       timedOut},
      {"readiness wait, close", Operation::kReadinessWait, Cause::kClose, aborted},
      {"read, read time limit", Operation::kReadSome, Cause::kOwnTimeLimit, timedOut},
      {"read, close", Operation::kReadSome, Cause::kClose, aborted},
      {"write, write time limit", Operation::kWriteSome, Cause::kOwnTimeLimit, timedOut},
      {"write, close", Operation::kWriteSome, Cause::kClose, aborted},
      // The stream closes because a read waited too long; the write had no limit of its own.
      {"write, read time limit", Operation::kWriteSome, Cause::kOtherDirectionsTimeLimit, aborted},
  };
  constexpr std::uint32_t kLimitMs = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackStream loopback;
    ASSERT_TRUE(loopback.ready());
    TcpStream& stream = loopback.stream();
    const bool writing = c.operation == Operation::kWriteSome;
    if (c.cause == Cause::kOwnTimeLimit) {
      if (writing) {
        stream.setWriteTimeoutInMillis(kLimitMs);
      } else {
        stream.setReadTimeoutInMillis(kLimitMs);
      }
    } else if (c.cause == Cause::kOtherDirectionsTimeLimit) {
      stream.setReadTimeoutInMillis(kLimitMs);
    }
    std::future<Completion> result;
    std::future<Completion> otherResult;
    const auto started = Clock::now();
    ASSERT_TRUE(loopback.onStrand([&] {
      if (writing) loopback.fillSendBuffer();
      result = start(stream, c.operation);
      if (c.cause == Cause::kOtherDirectionsTimeLimit) {
        otherResult = start(stream, Operation::kReadinessWait);
      }
    }));
    if (c.cause == Cause::kClose) stream.close();
    const auto completion = await(result);
    ASSERT_TRUE(completion);
    EXPECT_EQ(completion->error, c.expected) << completion->error.message();
    EXPECT_EQ(completion->bytes, 0u);
    EXPECT_FALSE(stream.isOpen());
    if (c.cause != Cause::kClose) {
      EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(kLimitMs));
    }
    if (c.cause == Cause::kOtherDirectionsTimeLimit) {
      const auto other = await(otherResult);
      ASSERT_TRUE(other);
      EXPECT_EQ(other->error, timedOut) << other->error.message();
    }
  }
}

// A read or write that the socket finished at once (its completion is already queued) when the
// stream is closed before its handler runs: the handler must not see success on a closed stream.
TEST(TcpStreamLayerTest, OperationsFinishedJustBeforeTheCloseDoNotReportSuccess) {
  struct Case {
    const char* name;
    Operation operation;
  };
  for (const Case& c : {Case{"read", Operation::kReadSome}, Case{"write", Operation::kWriteSome}}) {
    SCOPED_TRACE(c.name);
    LoopbackStream loopback;
    ASSERT_TRUE(loopback.ready());
    TcpStream& stream = loopback.stream();
    if (c.operation == Operation::kReadSome) {
      ASSERT_TRUE(loopback.peer().send({42}));
    }
    std::future<Completion> result;
    ASSERT_TRUE(loopback.onStrand([&] {
      if (c.operation == Operation::kReadSome) {
        // The byte must be in the socket so that the read completes as it starts.
        pollfd readable{stream.getSocket().native_handle(), POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, static_cast<int>(kDeadline.count() * 1000)), 1);
      }
      result = start(stream, c.operation);
      stream.close();  // on the strand: closes before the completion can run
    }));
    const auto completion = await(result);
    ASSERT_TRUE(completion);
    EXPECT_EQ(completion->error, boost::system::error_code(boost::asio::error::operation_aborted))
        << completion->error.message();
    EXPECT_EQ(completion->bytes, 0u);
  }
}

}  // namespace
}  // namespace quarn::io::test
