/*
 * Tests the TCP stream, its server and its outgoing connections against a loopback listener that
 * the fixture starts before each test. The server hands accepted streams to AcceptQueue, and
 * connect() waits for ConnectResult's outcome, so pair() can match each client stream with the
 * accepted side that follows it. The fixture keeps every connection object in connections_ for the
 * whole test, because releasing a connection ends its stream. Tests cover transfers, write order,
 * close inside handlers, time limits, socket options, server start failures, and how ErrorCodeUtil
 * classifies codes.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "NetTestSupport.h"
#include "quarn/exception/Exceptions.h"
#include "support/SocketBuffers.h"

namespace quarn::io::test {
namespace {

using zrb::testing::socketBufferBytes;

// True when a listener could bind `port` on the IPv4 `address` now.
bool isBindable(const char* address, std::uint16_t port) {
  // Failing to create the probe socket counts as not bindable, so a port is never picked on the
  // strength of a probe that did not run.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(port);
  // bind is tried only when the text parses as IPv4. The probe is closed either way, so it holds
  // nothing once the answer is known.
  const bool bound = ::inet_pton(AF_INET, address, &endpoint.sin_addr) == 1 &&
                     ::bind(fd, reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) == 0;
  ::close(fd);
  return bound;
}

// Accepted streams arrive on the context's threads and are handed out in arrival order to the test
// thread. Each stream stays in the vector until the fixture ends, so it stays alive even after
// next() has returned it.
class AcceptQueue final : public IAsyncClientConnectionHandler {
 public:
  void handleClientConnection(std::shared_ptr<IAsyncTimeoutStream> stream) override {
    // The lock pairs with next(): a test may already be waiting when the server thread pushes.
    const std::lock_guard lock(mutex_);
    streams_.push_back(std::move(stream));
    changed_.notify_all();
  }
  std::shared_ptr<IAsyncTimeoutStream> next() {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups. Null is returned only when kDeadline passes
    // with no untaken stream. For example, after two accepts and one next(), taken_ is 1 < 2, so
    // the call returns streams_[1] at once.
    if (!changed_.wait_for(lock, kDeadline, [&] { return taken_ < streams_.size(); })) {
      return nullptr;
    }
    return streams_[taken_++];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<IAsyncTimeoutStream>> streams_;
  std::size_t taken_ = 0;
};

class ConnectResult final : public IAsyncSocketConnectionHandler {
 public:
  struct Value {
    ErrorCode error;
    std::shared_ptr<IAsyncTimeoutStream> stream;
  };
  void socketConnected(const ErrorCode& error,
                       std::shared_ptr<IAsyncTimeoutStream> stream) override {
    outcome_.set({error, std::move(stream)});
  }
  // The handle is recorded so tests can read kernel socket options directly. The atomic is needed
  // because it is set on a context thread and read on the test thread.
  void socketCreated(int nativeHandle) override { nativeHandle_ = nativeHandle; }
  Outcome<Value> outcome_;
  std::atomic<int> nativeHandle_{-1};
};

class TcpStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = IOContextFactory::createIOContext(4, 4);
    accepted_ = std::make_shared<AcceptQueue>();
    // Port 0 lets the system choose; getPort() reports the port actually bound.
    server_ = SocketFactory::createAsyncSocketServer(context_, accepted_, {"127.0.0.1"}, 0,
                                                     SocketOptions());
    server_->start();
  }
  // The server is stopped before the context that runs its handlers.
  void TearDown() override {
    server_->stop();
    context_->stop();
  }

  // When await gives no value, the caller gets a timed-out error and a null stream rather than
  // blocking further. The connection object is kept so the stream it owns outlives this call.
  ConnectResult::Value connect(const std::string& host, std::uint16_t port,
                               const SocketOptions& options = {}) {
    auto handler = std::make_shared<ConnectResult>();
    auto future = handler->outcome_.future();
    connections_.push_back(
        SocketFactory::createAsyncSocketConnection(context_, host, port, handler, options));
    return await(future).value_or(ConnectResult::Value{ErrorCodeUtil::timedOut(), nullptr});
  }

  // A connected pair: client side and the server's accepted side.
  std::pair<std::shared_ptr<IAsyncTimeoutStream>, std::shared_ptr<IAsyncTimeoutStream>> pair() {
    auto client = connect("127.0.0.1", server_->getPort());
    EXPECT_FALSE(client.error) << client.error.message();
    // This pairing holds only because tests connect one at a time. next() returns null if nothing
    // was accepted by the deadline, and callers assert on that.
    return {client.stream, accepted_->next()};
  }

  std::shared_ptr<IIOContext> context_;
  std::shared_ptr<AcceptQueue> accepted_;
  std::shared_ptr<IAsyncSocketServer> server_;
  std::vector<std::shared_ptr<IAsyncSocketConnection>> connections_;
};

TEST_F(TcpStreamTest, TransfersLargeDataBothWaysAndEndsWithEof) {
  auto [client, server] = pair();
  ASSERT_TRUE(client && server);
  // Both payloads are megabytes, far beyond socket buffers, so each direction's write can finish
  // only while the other side reads. The readers are therefore started before either write. The
  // odd +17 leaves a final partial chunk.
  const Bytes up = pattern(6 * 1024 * 1024, 1);
  const Bytes down = pattern(5 * 1024 * 1024 + 17, 2);
  auto atServer = collect(server, up.size());
  auto atClient = collect(client, down.size());
  auto upWrite = std::make_shared<WriteOnce>(up);
  auto upDone = upWrite->future();
  client->write(upWrite);
  EXPECT_FALSE(writeAll(*server, down));
  EXPECT_FALSE(await(upDone).value_or(ErrorCodeUtil::timedOut()));
  auto serverGot = await(atServer);
  auto clientGot = await(atClient);
  ASSERT_TRUE(serverGot && clientGot);
  EXPECT_TRUE(serverGot->bytes == up);
  EXPECT_TRUE(clientGot->bytes == down);

  // After the client closes, the server reads to the end and sees a closed-connection error. Its
  // own stream stays open, because reaching the end does not close the side that read it.
  client->close();
  EXPECT_FALSE(client->isOpen());
  const auto end = readToEnd(server);
  EXPECT_TRUE(ErrorCodeUtil::isConnectionClosedError(end.error)) << end.error.message();
  EXPECT_FALSE(server->isReadable());
  EXPECT_TRUE(server->isOpen());
}

TEST_F(TcpStreamTest, ReadsOfAnySizeGetEveryByteInOrderThenTheEnd) {
  // Bulk reads take more from the socket than they were asked for; later reads, the end of the
  // stream and the readiness test must still see exactly what was sent.
  for (const std::size_t chunk : {std::size_t{1000}, std::size_t{16384}, std::size_t{200000}}) {
    SCOPED_TRACE(chunk);
    auto [client, server] = pair();
    ASSERT_TRUE(client && server);
    // 3 MiB + 5 is 3145733 bytes, which leaves a last partial read for every chunk size. The
    // remainders are 733 for 1000, 5 for 16384 and 145733 for 200000.
    const Bytes sent = pattern(3 * 1024 * 1024 + 5, static_cast<unsigned>(chunk));
    // Reading starts first: a write larger than the socket buffers ends only as the peer reads.
    auto future = collect(server, 0, chunk);
    EXPECT_FALSE(writeAll(*client, sent));
    // The close after the whole write is what ends the collector with a closed error instead of
    // leaving it waiting.
    client->close();
    const auto got = await(future);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->bytes == sent) << got->bytes.size() << " of " << sent.size() << " bytes";
    EXPECT_TRUE(ErrorCodeUtil::isConnectionClosedError(got->error)) << got->error.message();
    EXPECT_FALSE(server->isReadable());
  }
}

TEST_F(TcpStreamTest, QueuedWritesKeepTheirOrder) {
  auto [client, server] = pair();
  ASSERT_TRUE(client && server);
  std::vector<std::future<ErrorCode>> done;
  Bytes expected;
  // Fifty blocks of 1000 + 37·i bytes (1000 to 2813) total 95325 bytes. Each block has its own
  // seed, so a reordered or interleaved block changes the bytes. All writes are queued before any
  // has completed.
  for (unsigned i = 0; i < 50; ++i) {
    Bytes block = pattern(1000 + i * 37, i);
    expected.insert(expected.end(), block.begin(), block.end());
    auto handler = std::make_shared<WriteOnce>(std::move(block));
    done.push_back(handler->future());
    client->write(handler);
  }
  const auto got = readExactly(server, expected.size());
  EXPECT_TRUE(got.bytes == expected);
  // Every queued write must also report success, not just deliver its bytes.
  for (auto& future : done) EXPECT_FALSE(await(future).value_or(ErrorCodeUtil::timedOut()));
}

// Answers the first bytes it reads on `source` by writing a reply to `destination` and closing
// it at once, from inside the read handler, as a relay does when a request ends its exchange.
class ReplyAndClose final : public IAsyncReadHandler {
 public:
  ReplyAndClose(std::shared_ptr<IAsyncStream> source, std::shared_ptr<IAsyncStream> destination,
                Bytes reply)
      : source_(std::move(source)),
        destination_(std::move(destination)),
        write_(std::make_shared<WriteOnce>(std::move(reply))) {}
  // The read error is ignored: any completion triggers the reply. The close comes straight after
  // queuing the write, so the test passes only if close lets that queued write drain first.
  void readCompleted(const ErrorCode&) override {
    destination_->write(write_);
    destination_->close();
  }
  Bytes& getBuffer() override { return buffer_; }
  std::future<ErrorCode> written() { return write_->future(); }

 private:
  const std::shared_ptr<IAsyncStream> source_;
  const std::shared_ptr<IAsyncStream> destination_;
  const std::shared_ptr<WriteOnce> write_;
  Bytes buffer_;
};

TEST_F(TcpStreamTest, AWriteFollowedByCloseInsideAHandlerIsSentBeforeTheClose) {
  struct Case {
    const char* name;
    bool sameStream;  // the reply goes back on the stream that was read, or on another one
  };
  for (const Case& c : {Case{"same stream", true}, Case{"other stream", false}}) {
    SCOPED_TRACE(c.name);
    auto [client, server] = pair();
    auto [otherClient, otherServer] = pair();
    ASSERT_TRUE(client && server && otherClient && otherServer);
    const Bytes reply = pattern(200000, 7);
    auto destination = c.sameStream ? server : otherServer;
    auto receiver = c.sameStream ? client : otherClient;
    auto handler = std::make_shared<ReplyAndClose>(server, destination, reply);
    auto written = handler->written();
    auto received = collect(receiver, 0);
    // The read is armed before "go" is sent, so the reply is written from inside the read handler.
    server->read(100, handler);
    EXPECT_FALSE(writeAll(*client, toBytes("go")));
    EXPECT_FALSE(await(written).value_or(ErrorCodeUtil::timedOut()));
    const auto got = await(received);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->bytes == reply) << got->bytes.size() << " of " << reply.size() << " bytes";
    // Getting every reply byte followed by a closed error shows the close took effect only after
    // the write finished.
    EXPECT_TRUE(ErrorCodeUtil::isConnectionClosedError(got->error)) << got->error.message();
  }
}

// One read into a buffer of its own; the future gives its error and what the buffer held.
class OneRead final : public IAsyncReadHandler {
 public:
  // Size and capacity are captured at completion, so the test sees how much the stream allocated
  // for the read, not just what it filled.
  struct Result {
    ErrorCode error;
    std::size_t size = 0;
    std::size_t capacity = 0;
  };
  void readCompleted(const ErrorCode& error) override {
    outcome_.set({error, buffer_.size(), buffer_.capacity()});
  }
  Bytes& getBuffer() override { return buffer_; }
  std::future<Result> future() { return outcome_.future(); }

 private:
  Bytes buffer_;
  Outcome<Result> outcome_;
};

// "a keystroke" is 11 bytes, and the read allowed up to 16384. A capacity under 1024 shows the
// buffer was sized to what arrived rather than to the limit.
TEST_F(TcpStreamTest, AReadThatWaitedTakesABufferOfTheSizeThatArrived) {
  // An interactive stream's reads wait for a few bytes each: a read that may take a whole block
  // must not allocate one (nor zero and later wipe it) for them.
  auto [client, server] = pair();
  ASSERT_TRUE(client && server);
  auto reader = std::make_shared<OneRead>();
  auto result = reader->future();
  server->read(16384, reader);
  EXPECT_FALSE(writeAll(*client, toBytes("a keystroke")));
  const auto got = await(result);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->error) << got->error.message();
  EXPECT_EQ(got->size, 11u);
  EXPECT_LT(got->capacity, 1024u);
}

// The second read is refused at once with kOperationInProgress while no data has been sent. The
// first read is unaffected and still gets "abc" afterwards.
TEST_F(TcpStreamTest, ASecondReadWhileOneIsPendingFails) {
  auto [client, server] = pair();
  ASSERT_TRUE(client && server);
  auto first = collect(server, 3);
  auto second = collect(server, 3);
  const auto refused = await(second);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error, ErrorCode(makeErrorCode(NetError::kOperationInProgress)));
  EXPECT_FALSE(writeAll(*client, toBytes("abc")));
  const auto got = await(first);
  ASSERT_TRUE(got);
  EXPECT_EQ(toText(got->bytes), "abc");
}

// Closing with a read pending completes it as canceled. Any later read or write on the closed
// stream reports canceled in the same way.
TEST_F(TcpStreamTest, CloseCancelsThePendingRead) {
  auto [client, server] = pair();
  ASSERT_TRUE(client && server);
  auto pending = collect(server, 1);
  server->close();
  const auto result = await(pending);
  ASSERT_TRUE(result);
  EXPECT_TRUE(ErrorCodeUtil::isCanceledError(result->error)) << result->error.message();
  EXPECT_FALSE(server->isOpen());
  // Operations on a closed stream fail the same way.
  const auto later = readExactly(server, 1);
  EXPECT_TRUE(ErrorCodeUtil::isCanceledError(later.error));
  EXPECT_TRUE(ErrorCodeUtil::isCanceledError(writeAll(*server, toBytes("x"))));
}

// Each of the three reads gets its 2 bytes well within 200 ms, so the limit must restart per read
// rather than run from the first one. The fourth read has no data, times out, closes the stream,
// and the client then reads to a closed-connection error.
TEST_F(TcpStreamTest, ReadTimeLimitFiresOnAnIdleStreamAfterEarlierReadsSucceeded) {
  auto [client, server] = pair();
  ASSERT_TRUE(client && server);
  server->setReadTimeoutInMillis(200);
  EXPECT_EQ(server->getReadTimeoutInMillis(), 200u);
  // Reads that get their bytes in time are not affected by the moved deadline.
  for (int i = 0; i < 3; ++i) {
    auto pending = collect(server, 2);
    EXPECT_FALSE(writeAll(*client, toBytes("ok")));
    const auto got = await(pending);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->error);
  }
  const auto idle = readExactly(server, 1);
  EXPECT_TRUE(ErrorCodeUtil::isTimeoutError(idle.error)) << idle.error.message();
  EXPECT_FALSE(server->isOpen());
  // The peer sees the connection end.
  EXPECT_TRUE(ErrorCodeUtil::isConnectionClosedError(readToEnd(client).error));
}

// The client never reads, so 64 MiB cannot fit in the kernel buffers. The write stalls until the
// 300 ms limit fails it and closes the stream.
TEST_F(TcpStreamTest, WriteTimeLimitFiresWhenThePeerStopsReading) {
  auto [client, server] = pair();
  ASSERT_TRUE(client && server);
  server->setWriteTimeoutInMillis(300);
  // Far more than the kernel buffers take while the client reads nothing.
  const ErrorCode error = writeAll(*server, Bytes(64 * 1024 * 1024));
  EXPECT_TRUE(ErrorCodeUtil::isTimeoutError(error)) << error.message();
  EXPECT_FALSE(server->isOpen());
}

// This second server shares accepted_ with the fixture's server. next() returns this server's
// stream only because nothing else connects in this test. The 150 ms read limit then fails a read
// that gets no data.
TEST_F(TcpStreamTest, AcceptedStreamsCarryTheServerOptions) {
  auto server = SocketFactory::createAsyncSocketServer(
      context_, accepted_, {"127.0.0.1"}, 0, SocketOptions::withReadWriteTimeoutInMillis(150, 900));
  server->start();
  auto client = connect("127.0.0.1", server->getPort());
  ASSERT_FALSE(client.error);
  auto accepted = accepted_->next();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->getReadTimeoutInMillis(), 150u);
  EXPECT_EQ(accepted->getWriteTimeoutInMillis(), 900u);
  EXPECT_TRUE(ErrorCodeUtil::isTimeoutError(readExactly(accepted, 1).error));
  server->stop();
}

TEST_F(TcpStreamTest, ConnectedStreamsCarryTheBufferSizesAsked) {
  struct Case {
    std::string name;
    std::uint32_t sendBytes;
    std::uint32_t receiveBytes;
  };
  // Linux reports twice the figure set (its bookkeeping share); its defaults are far larger than
  // the figures asked here, so a size that was never applied shows.
  for (const Case& c : std::vector<Case>{{"both", 16384, 24576}, {"send only", 12288, 0}}) {
    SCOPED_TRACE(c.name);
    auto handler = std::make_shared<ConnectResult>();
    auto future = handler->outcome_.future();
    SocketOptions options;
    options.setSendBufferSize(c.sendBytes).setReceiveBufferSize(c.receiveBytes);
    connections_.push_back(SocketFactory::createAsyncSocketConnection(
        context_, "127.0.0.1", server_->getPort(), handler, options));
    const auto result = await(future);
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->error) << result->error.message();
    ASSERT_TRUE(accepted_->next());
    // The handle comes from socketCreated, recorded before connect completed.
    const int fd = handler->nativeHandle_;
    ASSERT_GE(fd, 0);
    EXPECT_EQ(socketBufferBytes(fd, SO_SNDBUF), static_cast<int>(2 * c.sendBytes));
    // Left to the system when not asked for.
    if (c.receiveBytes != 0) {
      EXPECT_EQ(socketBufferBytes(fd, SO_RCVBUF), static_cast<int>(2 * c.receiveBytes));
    }
    result->stream->close();
  }
}

TEST_F(TcpStreamTest, ServerStartFailuresRaise) {
  struct Case {
    std::string name;
    std::vector<std::string> addresses;
    std::uint16_t port;
    bool illegalArgument;  // else IOException at start
  };
  // A port held on 127.0.0.1 and free on 127.0.0.2 and 127.0.0.3, where the failed starts must
  // leave it free: tests running beside this one listen on those addresses too.
  std::shared_ptr<IAsyncSocketServer> holder;
  std::uint16_t inUse = 0;
  for (int attempt = 0; attempt < 100 && inUse == 0; ++attempt) {
    auto candidate = SocketFactory::createAsyncSocketServer(context_, accepted_, {"127.0.0.1"}, 0,
                                                            SocketOptions());
    candidate->start();
    const std::uint16_t port = candidate->getPort();
    if (isBindable("127.0.0.2", port) && isBindable("127.0.0.3", port)) {
      holder = candidate;
      inUse = port;
    } else {
      candidate->stop();
    }
  }
  ASSERT_NE(inUse, 0) << "no port held on 127.0.0.1 was free on 127.0.0.2 and 127.0.0.3";
  // "localhost" is rejected when the server is created. The other cases pass creation and fail
  // only at start().
  const std::vector<Case> cases = {
      {"port in use", {"127.0.0.1"}, inUse, false},
      // The first address was bound before the second failed; it must be let go again.
      {"port in use at the second address", {"127.0.0.2", "127.0.0.1"}, inUse, false},
      {"same address twice", {"127.0.0.3", "127.0.0.3"}, 0, false},
      {"not an address", {"localhost"}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.illegalArgument) {
      EXPECT_THROW(SocketFactory::createAsyncSocketServer(context_, accepted_, c.addresses, c.port,
                                                          SocketOptions()),
                   quarn::exception::IllegalArgumentException);
      continue;
    }
    auto server = SocketFactory::createAsyncSocketServer(context_, accepted_, c.addresses, c.port,
                                                         SocketOptions());
    EXPECT_THROW(server->start(), quarn::exception::IOException);
    EXPECT_FALSE(server->isRunning());
  }
  // Nothing of the failed starts still holds an address.
  for (const char* address : {"127.0.0.2", "127.0.0.3"}) {
    SCOPED_TRACE(address);
    auto server = SocketFactory::createAsyncSocketServer(context_, accepted_, {address}, inUse,
                                                         SocketOptions());
    EXPECT_NO_THROW(server->start());
    server->stop();
  }
  holder->stop();
  // server_ is already running from SetUp, so starting it again is a state error, not an I/O one.
  EXPECT_THROW(server_->start(), quarn::exception::IllegalStateException);
}

TEST_F(TcpStreamTest, ServerWithoutAddressesListensOnAllInterfaces) {
  // Accepting runs on its own context, yet each accepted stream's I/O context is expected to be
  // context_.
  auto acceptContext = IOContextFactory::createIOContext(1, 4);
  auto server = SocketFactory::createAsyncSocketServer(context_, accepted_, {}, 0, SocketOptions(),
                                                       acceptContext);
  server->start();
  ASSERT_NE(server->getPort(), 0);
  std::vector<std::string> hosts = {"127.0.0.1"};
  // IPv6 is tried only when "::1" resolves to exactly one address and a probe connect succeeds.
  // That probe's accepted stream is taken off the queue here, so the loop's next() pairs with its
  // own connect.
  if (DNSUtil::lookup(context_, "::1", false).size() == 1 &&
      connect("::1", server->getPort()).stream) {
    hosts.push_back("::1");
    ASSERT_TRUE(accepted_->next());
  }
  for (const auto& host : hosts) {
    SCOPED_TRACE(host);
    auto client = connect(host, server->getPort());
    ASSERT_FALSE(client.error) << client.error.message();
    auto accepted = accepted_->next();
    ASSERT_TRUE(accepted);
    EXPECT_FALSE(writeAll(*client.stream, toBytes("hi")));
    EXPECT_EQ(toText(readExactly(accepted, 2).bytes), "hi");
    EXPECT_TRUE(&accepted->getIOContext() == context_.get());
  }
  // The server is stopped and released before its accept context is stopped.
  server->stop();
  server.reset();
  acceptContext->stop();
}

TEST_F(TcpStreamTest, StoppedServerAcceptsNoMore) {
  const std::uint16_t port = server_->getPort();
  server_->stop();
  EXPECT_FALSE(server_->isRunning());
  // Connecting to the port of a stopped server must fail and yield no stream.
  const auto result = connect("127.0.0.1", port);
  EXPECT_TRUE(result.error);
  EXPECT_FALSE(result.stream);
}

TEST_F(TcpStreamTest, ConnectionFailuresReachTheHandler) {
  struct Case {
    std::string name;
    std::string host;
  };
  // Bound and not listening: a connect to it is refused, however soon it comes (a listener
  // just stopped may still be closing when an address literal connects without a look-up).
  const RefusingPort refusing;
  // Both cases use the refusing port. The unknown name fails at the look-up, and the literal
  // address is refused. The 5000 ms connect limit bounds either wait.
  ASSERT_NE(refusing.port(), 0);
  const std::uint16_t freePort = refusing.port();
  for (const Case& c :
       std::vector<Case>{{"refused", "127.0.0.1"}, {"unknown name", kUnresolvableName}}) {
    SCOPED_TRACE(c.name);
    const auto result = connect(c.host, freePort, SocketOptions::withConnectTimeoutInMillis(5000));
    EXPECT_TRUE(result.error);
    EXPECT_FALSE(result.stream);
  }
}

TEST_F(TcpStreamTest, ConnectionByNameOwnsItsStream) {
  auto handler = std::make_shared<ConnectResult>();
  auto future = handler->outcome_.future();
  auto connection = SocketFactory::createAsyncSocketConnection(
      context_, "localhost", server_->getPort(), handler,
      SocketOptions::withConnectTimeoutInMillis(5000).setReadTimeoutInMillis(4000));
  const auto result = await(future);
  ASSERT_TRUE(result && !result->error);
  // The connection hands its handler the same stream it owns, carrying the 4000 ms read limit from
  // the options.
  EXPECT_EQ(connection->getStream(), result->stream);
  EXPECT_EQ(result->stream->getReadTimeoutInMillis(), 4000u);
  auto accepted = accepted_->next();
  ASSERT_TRUE(accepted);
  // Releasing the connection ends its stream (once the connect handler has returned too).
  connection.reset();
  EXPECT_TRUE(ErrorCodeUtil::isConnectionClosedError(readToEnd(accepted).error));
  EXPECT_FALSE(result->stream->isOpen());
}

// A handler that throws must not leave the accepted connection open: the client reads to a
// closed-connection error.
TEST_F(TcpStreamTest, HandlerExceptionClosesTheAcceptedConnection) {
  class Throwing final : public IAsyncClientConnectionHandler {
   public:
    void handleClientConnection(std::shared_ptr<IAsyncTimeoutStream>) override {
      throw std::runtime_error("handler failed on purpose");
    }
  };
  auto server = SocketFactory::createAsyncSocketServer(context_, std::make_shared<Throwing>(),
                                                       {"127.0.0.1"}, 0, SocketOptions());
  server->start();
  auto client = connect("127.0.0.1", server->getPort());
  ASSERT_FALSE(client.error);
  EXPECT_TRUE(ErrorCodeUtil::isConnectionClosedError(readToEnd(client.stream).error));
  server->stop();
}

// Wraps a raw errno value in the system category, as the OS would report it.
boost::system::error_code systemError(int value) {
  return {value, boost::system::system_category()};
}

TEST(ErrorCodeUtilTest, ClassifiesCodes) {
  struct Case {
    const char* name;
    boost::system::error_code code;
    bool closed;
    bool canceled;
    bool timeout;
    bool protocol;
  };
  const Case cases[] = {
      {"success", {}, false, false, false, false},
      {"eof", ErrorCodeUtil::endOfStream().getErrorCode(), true, false, false, false},
      {"reset", systemError(ECONNRESET), true, false, false, false},
      {"broken pipe", systemError(EPIPE), true, false, false, false},
      {"stream reset", makeErrorCode(NetError::kStreamReset), true, false, false, false},
      {"session closed", makeErrorCode(NetError::kSessionClosed), true, false, false, false},
      {"aborted", ErrorCodeUtil::canceled().getErrorCode(), false, true, false, false},
      {"timed out", ErrorCodeUtil::timedOut().getErrorCode(), false, false, true, false},
      {"protocol", makeErrorCode(NetError::kProtocolError), false, false, false, true},
      {"too large", makeErrorCode(NetError::kMessageTooLarge), false, false, false, true},
      {"refused", systemError(ECONNREFUSED), false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ErrorCode error(c.code);
    // An ErrorCode is true exactly when the wrapped code is. The "refused" row fits no class, so a
    // failed connect is not counted as a close, cancel, timeout or protocol error.
    EXPECT_EQ(static_cast<bool>(error), static_cast<bool>(c.code));
    EXPECT_EQ(ErrorCodeUtil::isConnectionClosedError(error), c.closed);
    EXPECT_EQ(ErrorCodeUtil::isCanceledError(error), c.canceled);
    EXPECT_EQ(ErrorCodeUtil::isTimeoutError(error), c.timeout);
    EXPECT_EQ(ErrorCodeUtil::isProtocolError(error), c.protocol);
  }
  // The TLS layer passes asio.ssl's "stream truncated" (value 1) through unchanged.
  class SslStreamCategory final : public boost::system::error_category {
   public:
    const char* name() const noexcept override { return "asio.ssl.stream"; }
    std::string message(int) const override { return "stream truncated"; }
  };
  static const SslStreamCategory ssl;
  EXPECT_TRUE(ErrorCodeUtil::isConnectionClosedError(ErrorCode({1, ssl})));
  EXPECT_FALSE(ErrorCodeUtil::isConnectionClosedError(ErrorCode({2, ssl})));
  // category() yields a C string, hence the string comparison.
  EXPECT_STREQ(ErrorCode(makeErrorCode(NetError::kStreamReset)).category(), "quarn.net");
  EXPECT_EQ(ErrorCode(makeErrorCode(NetError::kStreamReset)).message(), "stream reset by peer");
}

}  // namespace
}  // namespace quarn::io::test
