// Who keeps a multiplexed session and its streams alive: program handlers that hold the exchange
// or their stream (as program code does) must not keep either once the session has ended and the
// program has let go, nor once the context is gone; a stream kept after its session still
// answers.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "quarn/io/yamux/YamuxTestSupport.h"

namespace quarn::io::test {
namespace {

// Waits (bounded) until every watched object is gone; the names of those still alive.
class Watch {
 public:
  void add(const char* name, std::weak_ptr<void> object) {
    watched_.emplace_back(name, std::move(object));
  }
  std::string survivors() const {
    // Releases happen on worker threads once their operations complete.
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!allGone() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    std::string names;
    for (const auto& [name, object] : watched_) {
      if (!object.expired()) names += (names.empty() ? "" : ", ") + name;
    }
    return names;
  }

 private:
  bool allGone() const {
    return std::all_of(watched_.begin(), watched_.end(),
                       [](const auto& entry) { return entry.second.expired(); });
  }
  std::vector<std::pair<std::string, std::weak_ptr<void>>> watched_;
};

// Reads once and holds its stream and the exchange, as program handlers do.
class HoldingReader final : public IAsyncReadHandler {
 public:
  HoldingReader(std::shared_ptr<IAsyncStream> stream, std::shared_ptr<IMultiplexExchange> exchange)
      : stream_(std::move(stream)), exchange_(std::move(exchange)) {}
  void readCompleted(const ErrorCode& error) override { outcome_.set(error); }
  Bytes& getBuffer() override { return buffer_; }
  std::future<ErrorCode> future() { return outcome_.future(); }

 private:
  const std::shared_ptr<IAsyncStream> stream_;
  const std::shared_ptr<IMultiplexExchange> exchange_;
  Bytes buffer_;
  Outcome<ErrorCode> outcome_;
};

// Extension data that holds its stream and the exchange.
class HoldingData final : public IMultiplexExtensionData {
 public:
  HoldingData(std::shared_ptr<IAsyncStream> stream, std::shared_ptr<IMultiplexExchange> exchange)
      : stream_(std::move(stream)), exchange_(std::move(exchange)) {}

 private:
  const std::shared_ptr<IAsyncStream> stream_;
  const std::shared_ptr<IMultiplexExchange> exchange_;
};

// A client exchange on `context` to the harness, held as program code holds it.
struct Client {
  std::shared_ptr<IAsyncSocketConnection> connection;
  std::shared_ptr<IAsyncTimeoutStream> byteStream;
  std::shared_ptr<IMultiplexExchange> exchange;

  Client(const std::shared_ptr<IIOContext>& context, std::uint16_t port, bool start = true) {
    auto handler = std::make_shared<ConnectOutcome>();
    auto connected = handler->future();
    connection =
        SocketFactory::createAsyncSocketConnection(context, "127.0.0.1", port, handler, {});
    byteStream = await(connected).value_or(nullptr);
    if (!byteStream) return;
    exchange = StreamFactory::createMultiplexClientExchange(
        context, "client", StreamFactory::messageStream(byteStream));
    if (start) exchange->start();
  }
  std::shared_ptr<IMultiplexExtension> open(std::string_view firstMessage) const {
    auto extension = exchange->openExtension();
    const auto framed = message(firstMessage);
    EXPECT_FALSE(writeAll(*extension->getStream(), Bytes(framed.begin(), framed.end())));
    return extension;
  }
};

std::string bufferedLine(IIOContext& context) {
  const std::string text = context.getStateText();
  const auto at = text.find("received bytes buffered: ");
  return at == std::string::npos ? text : text.substr(at, text.find(' ', at + 25) - at);
}

TEST(MultiplexLifetimeTest, AnEndedSessionGoesOnceProgramCodeLetsGo) {
  GatewayHarness harness;
  struct Case {
    const char* name;
    void (*end)(GatewayHarness&, Client&);
  };
  const Case cases[] = {
      {"the peer closes the exchange",
       [](GatewayHarness& gateway, Client&) {
         ASSERT_TRUE(gateway.waitForServices(2));
         gateway.exchanges().back()->close();
       }},
      {"the program closes the exchange", [](GatewayHarness&, Client& c) { c.exchange->close(); }},
      {"the byte stream is closed under it",
       [](GatewayHarness&, Client& c) { c.byteStream->close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watch watch;
    {
      Client client(harness.context(), harness.port());
      ASSERT_TRUE(client.exchange);
      auto ended = std::make_shared<Outcome<ErrorCode>>();
      auto endedFuture = ended->future();
      client.exchange->setCloseCallback(
          [ended, exchange = client.exchange](const ErrorCode& reason) { ended->set(reason); });
      auto held = client.open("hold");
      auto echo = client.open("echo");
      auto reader = std::make_shared<HoldingReader>(held->getStream(), client.exchange);
      auto read = reader->future();
      held->getStream()->read(16, reader);
      held->setExtensionData(std::make_shared<HoldingData>(held->getStream(), client.exchange));
      echo->setExtensionData(StreamFactory::createMultiplexExtensionData(
          StreamFactory::messageStream(echo->getStream())));
      watch.add("exchange", client.exchange);
      watch.add("held extension", held);
      watch.add("echo extension", echo);
      watch.add("reader", reader);
      watch.add("byte stream", client.byteStream);

      c.end(harness, client);
      ASSERT_TRUE(await(endedFuture).has_value());
      const auto readError = await(read);
      ASSERT_TRUE(readError.has_value());
      EXPECT_TRUE(ErrorCodeUtil::isConnectionClosedError(*readError)) << readError->message();
      // Given after the end, when it can never be called: it must not be kept either.
      client.exchange->setCloseCallback([exchange = client.exchange](const ErrorCode&) {});
      auto pinged = std::make_shared<Outcome<ErrorCode>>();
      auto pingedFuture = pinged->future();
      client.exchange->ping(
          [pinged, exchange = client.exchange](const ErrorCode& e) { pinged->set(e); });
      EXPECT_EQ(await(pingedFuture).value_or(ErrorCodeUtil::timedOut()),
                ErrorCode(makeErrorCode(NetError::kSessionClosed)));
    }
    EXPECT_EQ(watch.survivors(), "");
  }
  // The gateway's side has ended too (its streams were reset, their buffers let go).
  ASSERT_TRUE(harness.waitForEndedExchanges(std::size(cases)));
  EXPECT_EQ(bufferedLine(*harness.context()), "received bytes buffered: 0");
}

TEST(MultiplexLifetimeTest, ASessionClosedBeforeItStartedKeepsNoCallback) {
  GatewayHarness harness;
  std::weak_ptr<IMultiplexExchange> session;
  {
    Client client(harness.context(), harness.port(), false);
    ASSERT_TRUE(client.exchange);
    client.exchange->setCloseCallback([exchange = client.exchange](const ErrorCode&) {});
    session = client.exchange;
    client.exchange->close();
    EXPECT_FALSE(client.exchange->isAlive());
  }
  Watch gone;
  gone.add("exchange", session);
  EXPECT_EQ(gone.survivors(), "");
}

TEST(MultiplexLifetimeTest, AStreamKeptAfterItsSessionIsGoneStillAnswers) {
  GatewayHarness harness;
  constexpr std::size_t kSourced = 100000;
  std::shared_ptr<IMultiplexExtension> finished;  // ended both ways, its bytes unread
  std::shared_ptr<IMultiplexExtension> open;      // open when the session ended
  std::weak_ptr<IMultiplexExchange> session;
  {
    Client client(harness.context(), harness.port());
    ASSERT_TRUE(client.exchange);
    finished = client.open("source:" + std::to_string(kSourced));
    finished->shutdownWrite();
    open = client.open("hold");
    // The finished stream leaves the table once the source's FIN has come after its bytes.
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (client.exchange->getExtensionCount() != 1 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_EQ(client.exchange->getExtensionCount(), 1u);
    session = client.exchange;
    client.exchange->close();
  }
  Watch gone;
  gone.add("exchange", session);
  ASSERT_EQ(gone.survivors(), "");

  // What arrived before the end is still delivered, then the end of the stream.
  const auto rest = readToEnd(finished->getStream());
  EXPECT_TRUE(rest.bytes == pattern(kSourced, 7));
  EXPECT_EQ(rest.error, ErrorCodeUtil::endOfStream());
  EXPECT_EQ(writeAll(*finished->getStream(), toBytes("x")),
            ErrorCode(makeErrorCode(NetError::kWriteShutDown)));

  const ErrorCode closed = makeErrorCode(NetError::kSessionClosed);
  auto stream = open->getStream();
  EXPECT_FALSE(stream->isOpen());
  EXPECT_FALSE(stream->isReadable());
  EXPECT_EQ(readExactly(stream, 1).error, closed);
  EXPECT_EQ(writeAll(*stream, toBytes("x")), closed);
  open->shutdownWrite();
  open->reset();
  stream->close();
  EXPECT_EQ(readExactly(stream, 1).error, ErrorCodeUtil::canceled());
  open->setExtensionData(std::make_shared<HoldingData>(stream, nullptr));
  EXPECT_EQ(open->getExtensionData(), nullptr);  // a finished stream keeps no data
  finished->reset();
  EXPECT_EQ(readExactly(finished->getStream(), 1).error, ErrorCodeUtil::canceled());
  ASSERT_TRUE(harness.waitForEndedExchanges(1));
  EXPECT_EQ(bufferedLine(*harness.context()), "received bytes buffered: 0");
}

TEST(MultiplexLifetimeTest, AFinishedStreamWithMessageStreamDataGoesWhileItsSessionRuns) {
  GatewayHarness harness;
  Client client(harness.context(), harness.port());
  ASSERT_TRUE(client.exchange);
  Watch gone;
  {
    auto extension = client.open("echo");
    auto messages = StreamFactory::messageStream(extension->getStream());
    extension->setExtensionData(StreamFactory::createMultiplexExtensionData(messages));
    EXPECT_FALSE(writeAll(*extension->getStream(), toBytes("ping")));
    // Both directions end: ours here, the echo's once it has seen ours. The stream is never
    // closed or reset, so only ownership decides when it goes.
    extension->shutdownWrite();
    const auto echoed = readToEnd(extension->getStream());
    EXPECT_TRUE(echoed.bytes == toBytes("ping"));
    EXPECT_EQ(echoed.error, ErrorCodeUtil::endOfStream());
    gone.add("extension", extension);
    gone.add("message stream", messages);
  }
  EXPECT_EQ(gone.survivors(), "");
  EXPECT_TRUE(client.exchange->isAlive());
}

// Waits (bounded) until the context's streams hold `bytes` received bytes; the last line seen.
std::string waitForBuffered(IIOContext& context, std::size_t bytes) {
  const std::string wanted = "received bytes buffered: " + std::to_string(bytes);
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  std::string line = bufferedLine(context);
  while (line != wanted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    line = bufferedLine(context);
  }
  return line;
}

// Whether the exchange still answers a ping, asked from a thread of its own: a deadlocked session
// would block any caller. Nothing could end such a session's workers, so the process then ends
// with the failure instead of hanging.
void expectAnswersOrEnd(const std::shared_ptr<IMultiplexExchange>& exchange) {
  auto pinged = std::make_shared<Outcome<ErrorCode>>();
  auto future = pinged->future();
  std::thread([exchange, pinged] {
    exchange->ping([pinged](const ErrorCode& error) { pinged->set(error); });
  }).detach();
  const auto answer = await(future);
  if (!answer) {
    ADD_FAILURE() << "the exchange hangs";
    std::fflush(stdout);
    std::_Exit(EXIT_FAILURE);
  }
  EXPECT_EQ(*answer, ErrorCode());
}

// A stream the program has shut for writing and let go stays in its session's table until it
// has ended both ways; it leaves it holding what the peer sent, which nobody will read. Letting
// go of it must give those bytes back after the engine's call that let it go, not inside it.
TEST(MultiplexLifetimeTest, AStreamLetGoAfterShuttingItsWriteSideGoesWithItsUnreadBytes) {
  GatewayHarness harness;
  Client client(harness.context(), harness.port());
  ASSERT_TRUE(client.exchange);
  constexpr std::size_t kSourced = 100000;  // within the window: nobody reads
  struct Case {
    const char* name;
    bool finAfterBytes;  // the program shuts its side once the bytes are in
  };
  const Case cases[] = {
      {"the peer's bytes and end come after this side's end", false},
      {"this side's end comes after the peer's bytes", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watch gone;
    {
      auto extension = client.open("source:" + std::to_string(kSourced));
      if (c.finAfterBytes) {
        ASSERT_EQ(waitForBuffered(*harness.context(), kSourced),
                  "received bytes buffered: " + std::to_string(kSourced));
      }
      extension->shutdownWrite();
      gone.add("extension", extension);
    }
    EXPECT_EQ(gone.survivors(), "");
    EXPECT_EQ(waitForBuffered(*harness.context(), 0), "received bytes buffered: 0");
    expectAnswersOrEnd(client.exchange);
  }
  EXPECT_EQ(client.exchange->getExtensionCount(), 0u);
}

TEST(MultiplexLifetimeTest, DestroyingTheContextOfARunningSessionReleasesItsHandlers) {
  GatewayHarness harness;
  Watch watch;
  {
    auto context = IOContextFactory::createIOContext(2, 0);
    Client client(context, harness.port());
    ASSERT_TRUE(client.exchange);
    client.exchange->setCloseCallback([exchange = client.exchange](const ErrorCode&) {});
    auto extension = client.open("hold");
    auto reader = std::make_shared<HoldingReader>(extension->getStream(), client.exchange);
    extension->getStream()->read(16, reader);
    extension->setExtensionData(
        std::make_shared<HoldingData>(extension->getStream(), client.exchange));
    // Queued behind a window the gateway never reopens: its handler waits with the stream.
    auto stuck = client.open("hold");
    auto write = std::make_shared<WriteOnce>(pattern(1024 * 1024, 1));
    stuck->getStream()->write(write);
    ASSERT_TRUE(harness.waitForServices(2));
    watch.add("exchange", client.exchange);
    watch.add("extension", extension);
    watch.add("stuck extension", stuck);
    watch.add("reader", reader);
    watch.add("writer", write);
    watch.add("byte stream", client.byteStream);
    watch.add("connection", client.connection);
  }
  EXPECT_EQ(watch.survivors(), "");
}

}  // namespace
}  // namespace quarn::io::test
