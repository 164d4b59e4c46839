// The end of a TCP stream whose socket takes only a little at a time (a 16 KiB send buffer, a
// peer with a small receive buffer): what was written before close() reaches the peer whole and
// then an orderly end, however the close follows the write and whoever still holds the stream;
// a peer that never reads holds the close for a bounded time only, and then sees a reset; a
// stream that never sent a byte does not read its peer's later bytes away, it refuses them.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <future>

#include "NetTestSupport.h"
#include "support/SocketBuffers.h"

namespace quarn::io::test {
namespace {

constexpr int kSmallBufferBytes = 16 * 1024;

class AcceptOne final : public IAsyncClientConnectionHandler {
 public:
  void handleClientConnection(std::shared_ptr<IAsyncTimeoutStream> stream) override {
    outcome_.set(std::move(stream));
  }
  Outcome<std::shared_ptr<IAsyncTimeoutStream>> outcome_;
};

// What the peer received until its socket ended, and how: 0 for an orderly end, else the errno
// (-1: the deadline passed first).
struct PeerEnd {
  std::vector<unsigned char> bytes;
  int error = -1;
};

PeerEnd receiveToEnd(int fd, std::size_t chunk) {
  PeerEnd end;
  std::vector<unsigned char> buffer(chunk);
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd poller{fd, POLLIN, 0};
    if (::poll(&poller, 1, 1000) < 0) break;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) {
      end.bytes.insert(end.bytes.end(), buffer.begin(), buffer.begin() + n);
    } else if (n == 0) {
      end.error = 0;
      return end;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      end.error = errno;
      return end;
    }
  }
  return end;
}

// A TCP stream accepted on loopback whose socket sends through a 16 KiB buffer, to a plain
// socket with a 16 KiB receive buffer that reads only when told to.
class SmallBufferStream {
 public:
  SmallBufferStream() : context_(IOContextFactory::createIOContext(2, 0)) {
    auto accepted = std::make_shared<AcceptOne>();
    auto future = accepted->outcome_.future();
    server_ = SocketFactory::createAsyncSocketServer(context_, accepted, {"127.0.0.1"}, 0, {});
    server_->start();
    peer_ = std::make_unique<RawSocket>(server_->getPort(), kSmallBufferBytes);
    EXPECT_TRUE(peer_->isConnected());
    stream_ = await(future).value_or(nullptr);
    const int fd = zrb::testing::findConnectedSocket(server_->getPort(),
                                                     zrb::testing::localPortOf(peer_->fd()));
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(zrb::testing::setSocketBuffer(fd, SO_SNDBUF, kSmallBufferBytes));
  }
  ~SmallBufferStream() {
    server_->stop();
    context_->stop();
  }
  SmallBufferStream(const SmallBufferStream&) = delete;
  SmallBufferStream& operator=(const SmallBufferStream&) = delete;

  bool ready() const { return stream_ != nullptr; }
  // The owner's reference: the test lets go of it to show that closing needs none.
  std::shared_ptr<IAsyncTimeoutStream>& stream() { return stream_; }
  RawSocket& peer() { return *peer_; }

 private:
  std::shared_ptr<IIOContext> context_;
  std::shared_ptr<IAsyncSocketServer> server_;
  std::unique_ptr<RawSocket> peer_;
  std::shared_ptr<IAsyncTimeoutStream> stream_;
};

// A write whose handler starts the next write and closes the stream at once.
class WriteThenClose final : public IAsyncWriteHandler {
 public:
  WriteThenClose(std::shared_ptr<IAsyncStream> stream, Bytes first, Bytes second)
      : stream_(std::move(stream)),
        first_(std::move(first)),
        second_(std::make_shared<WriteOnce>(std::move(second))) {}
  void writeCompleted(const ErrorCode& error) override {
    EXPECT_FALSE(error) << error.message();
    stream_->write(second_);
    stream_->close();
    stream_.reset();
    closed_.set(true);
  }
  Bytes& getBuffer() override { return first_; }
  std::future<ErrorCode> written() { return second_->future(); }
  std::future<bool> closed() { return closed_.future(); }

 private:
  std::shared_ptr<IAsyncStream> stream_;
  Bytes first_;
  const std::shared_ptr<WriteOnce> second_;
  Outcome<bool> closed_;
};

// Answers the first bytes it reads by writing a reply and closing the stream, from inside the
// read handler, as a relay does with a target stream.
class ReplyAndClose final : public IAsyncReadHandler {
 public:
  ReplyAndClose(std::shared_ptr<IAsyncStream> stream, Bytes reply)
      : stream_(std::move(stream)), reply_(std::make_shared<WriteOnce>(std::move(reply))) {}
  void readCompleted(const ErrorCode& error) override {
    EXPECT_FALSE(error) << error.message();
    stream_->write(reply_);
    stream_->close();
    stream_.reset();
    closed_.set(true);
  }
  Bytes& getBuffer() override { return request_; }
  std::future<ErrorCode> written() { return reply_->future(); }
  std::future<bool> closed() { return closed_.future(); }

 private:
  std::shared_ptr<IAsyncStream> stream_;
  const std::shared_ptr<WriteOnce> reply_;
  Bytes request_;
  Outcome<bool> closed_;
};

TEST(TcpStreamCloseTest, WritesBeforeTheCloseReachASlowPeerWholeThenTheEnd) {
  enum class CloseAt { kAfterStartingTheWrite, kInsideTheWritesHandler, kInsideAReadHandler };
  struct Case {
    const char* name;
    CloseAt closeAt;
    bool peerWaitsForTheClose;  // else it reads in small pieces from the start
  };
  const Case cases[] = {
      {"close after starting the write, peer reads after the close",
       CloseAt::kAfterStartingTheWrite, true},
      {"close after starting the write, peer reads slowly", CloseAt::kAfterStartingTheWrite, false},
      {"close inside the first write's handler, peer reads after the close",
       CloseAt::kInsideTheWritesHandler, true},
      {"close inside the first write's handler, peer reads slowly",
       CloseAt::kInsideTheWritesHandler, false},
      {"close inside a read handler, peer reads after the close", CloseAt::kInsideAReadHandler,
       true},
      {"close inside a read handler, peer reads slowly", CloseAt::kInsideAReadHandler, false},
  };
  const Bytes data = pattern(200000, 5);
  const std::size_t firstBytes = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmallBufferStream loopback;
    ASSERT_TRUE(loopback.ready());
    std::future<PeerEnd> received;
    if (!c.peerWaitsForTheClose) {
      received = std::async(std::launch::async,
                            [fd = loopback.peer().fd()] { return receiveToEnd(fd, 1024); });
    }
    std::future<ErrorCode> written;
    std::future<bool> closed;
    auto& stream = loopback.stream();
    switch (c.closeAt) {
      case CloseAt::kAfterStartingTheWrite: {
        auto write = std::make_shared<WriteOnce>(data);
        written = write->future();
        stream->write(write);
        stream->close();
        break;
      }
      case CloseAt::kInsideTheWritesHandler: {
        auto write =
            std::make_shared<WriteThenClose>(stream, Bytes(data.begin(), data.begin() + firstBytes),
                                             Bytes(data.begin() + firstBytes, data.end()));
        written = write->written();
        closed = write->closed();
        stream->write(write);
        break;
      }
      case CloseAt::kInsideAReadHandler: {
        auto read = std::make_shared<ReplyAndClose>(stream, data);
        written = read->written();
        closed = read->closed();
        stream->read(16, read);
        ASSERT_TRUE(loopback.peer().send({'g', 'o'}));
        break;
      }
    }
    // The owner lets go at once: the writes under way keep the connection until they end.
    stream.reset();
    if (closed.valid()) {
      ASSERT_TRUE(await(closed));
    }
    if (c.peerWaitsForTheClose) {
      received = std::async(std::launch::async,
                            [fd = loopback.peer().fd()] { return receiveToEnd(fd, 64 * 1024); });
    }
    const auto end = await(received);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->error, 0) << std::strerror(end->error);
    EXPECT_TRUE(end->bytes == std::vector<unsigned char>(data.begin(), data.end()))
        << end->bytes.size() << " of " << data.size() << " bytes";
    const auto result = await(written);
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result) << result->message();
  }
}

TEST(TcpStreamCloseTest, ACloseTowardsAPeerThatNeverReadsEndsInBoundedTimeWithAReset) {
  struct Case {
    const char* name;
    std::uint32_t writeLimitMs;  // 0: the close's own bound applies
  };
  const Case cases[] = {
      {"write limit", 300},
      {"no write limit", 0},
  };
  const Bytes data = pattern(4 * 1024 * 1024, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmallBufferStream loopback;
    ASSERT_TRUE(loopback.ready());
    auto& stream = loopback.stream();
    stream->setWriteTimeoutInMillis(c.writeLimitMs);
    auto write = std::make_shared<WriteOnce>(data);
    auto written = write->future();
    stream->write(write);
    stream->close();
    EXPECT_FALSE(stream->isOpen());
    stream.reset();
    const auto result = await(written);
    ASSERT_TRUE(result);
    EXPECT_TRUE(ErrorCodeUtil::isTimeoutError(*result)) << result->message();
    // The peer, reading now, gets what was under way and then a reset: it can tell that the
    // data is incomplete.
    const PeerEnd end = receiveToEnd(loopback.peer().fd(), 64 * 1024);
    EXPECT_EQ(end.error, ECONNRESET) << std::strerror(end.error);
    EXPECT_LT(end.bytes.size(), data.size());
  }
}

TEST(TcpStreamCloseTest, AStreamThatNeverSentAByteRefusesItsPeersBytesAfterItsEnd) {
  // The peer has gone as far as it can tell, and bytes it sends now must not vanish into a
  // socket that reads them away unseen: its system answers them with a reset.
  SmallBufferStream loopback;
  ASSERT_TRUE(loopback.ready());
  loopback.stream()->close();
  loopback.stream().reset();
  const int fd = loopback.peer().fd();
  const PeerEnd end = receiveToEnd(fd, 1024);
  EXPECT_EQ(end.error, 0) << std::strerror(end.error);
  EXPECT_TRUE(end.bytes.empty());
  ASSERT_TRUE(loopback.peer().send(std::vector<unsigned char>(1000, 'x')));
  // Only an error or a hang-up wakes this wait: the end already read leaves the socket readable.
  pollfd poller{fd, 0, 0};
  ASSERT_EQ(1, ::poll(&poller, 1, static_cast<int>(kDeadline.count() * 1000)))
      << "the peer's bytes were taken in silence";
  int error = 0;
  socklen_t size = sizeof error;
  ASSERT_EQ(0, ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size));
  // A reset that reaches a socket whose peer has ended reports a broken pipe.
  EXPECT_TRUE(error == ECONNRESET || error == EPIPE) << std::strerror(error);
}

}  // namespace
}  // namespace quarn::io::test
