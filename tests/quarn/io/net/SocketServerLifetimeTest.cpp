// What a connection that a server has accepted but not yet handed to its handler keeps alive.
// Program handlers hold the context they run on; the hand-over must not hold them while it
// waits in that context's queue, or a context that stops before running it is never freed.
// Each case holds the hand-over back by keeping the context's only worker busy until the
// connection has been accepted (on an accept context of its own), then lets it go on.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "NetTestSupport.h"

namespace quarn::io::test {
namespace {

// Holds the context it runs on, as program handlers do, and counts what it was handed.
class ContextHoldingHandler final : public IAsyncClientConnectionHandler {
 public:
  explicit ContextHoldingHandler(std::shared_ptr<IIOContext> context)
      : context_(std::move(context)) {}
  void handleClientConnection(std::shared_ptr<IAsyncTimeoutStream> stream) override {
    handed_.set(std::move(stream));
  }
  std::future<std::shared_ptr<IAsyncTimeoutStream>> handed() { return handed_.future(); }

 private:
  const std::shared_ptr<IIOContext> context_;
  Outcome<std::shared_ptr<IAsyncTimeoutStream>> handed_;
};

// Keeps the only worker of a context busy from construction until open() (or destruction).
// With `stopOnOpen` the worker stops its context before it returns to it.
class BusyWorker {
 public:
  BusyWorker(IIOContext& context, bool stopOnOpen) {
    auto started = std::make_shared<Outcome<bool>>();
    auto startedFuture = started->future();
    context.post([started, opened = gate_.get_future().share(), stopOnOpen, &context] {
      started->set(true);
      opened.wait_for(kDeadline);
      if (stopOnOpen) context.stop();
    });
    EXPECT_TRUE(await(startedFuture).has_value());
  }
  ~BusyWorker() { open(); }
  BusyWorker(const BusyWorker&) = delete;
  BusyWorker& operator=(const BusyWorker&) = delete;

  void open() {
    if (!opened_) gate_.set_value();
    opened_ = true;
  }

 private:
  std::promise<void> gate_;
  bool opened_ = false;
};

// Waits (bounded) until `context` holds `count` TCP streams; the state text's line about them.
std::string waitForStreams(const IIOContext& context, int count) {
  const std::string wanted = "TCP streams: " + std::to_string(count) + ",";
  const auto lineOf = [&] {
    const std::string text = context.getStateText();
    const auto at = text.find("TCP streams: ");
    return at == std::string::npos ? text : text.substr(at, text.find(' ', at + 13) - at);
  };
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  std::string line = lineOf();
  while (line != wanted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    line = lineOf();
  }
  return line;
}

// Waits (bounded) until `object` is gone.
bool waitForRelease(const std::weak_ptr<void>& object) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!object.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  return object.expired();
}

TEST(SocketServerLifetimeTest, AHandOverLeftQueuedWhenTheContextStopsKeepsNothingAlive) {
  std::weak_ptr<IIOContext> context;
  std::weak_ptr<IAsyncClientConnectionHandler> handler;
  std::unique_ptr<RawSocket> client;
  {
    auto running = IOContextFactory::createIOContext(1, 0);
    auto acceptContext = IOContextFactory::createIOContext(1, 0);
    auto holding = std::make_shared<ContextHoldingHandler>(running);
    auto server = SocketFactory::createAsyncSocketServer(running, holding, {"127.0.0.1"}, 0, {},
                                                         acceptContext);
    server->start();
    context = running;
    handler = holding;
    {
      BusyWorker busy(*running, true);
      client = std::make_unique<RawSocket>(server->getPort());
      ASSERT_TRUE(client->isConnected());
      // Accepted: the hand-over is queued (or about to be) behind the busy worker.
      ASSERT_EQ(waitForStreams(*running, 1), "TCP streams: 1,");
    }
    running->stop();
    // The program lets go of all it holds. The server's listener lives on the accept context and
    // the next accept there holds a socket made for `running`: server, accept context, then
    // `running`, each before the context it lives on.
    server.reset();
    holding.reset();
    acceptContext.reset();
  }
  EXPECT_TRUE(waitForRelease(context));
  EXPECT_TRUE(waitForRelease(handler));
  // The accepted socket went with the context.
  if (context.expired()) {
    EXPECT_TRUE(client->waitForClose());
  }
}

TEST(SocketServerLifetimeTest, AQueuedHandOverReachesTheHandlerOnlyWhileTheServerLives) {
  struct Case {
    const char* name;
    bool letGoOfServer;  // else only stopped
  };
  const Case cases[] = {
      {"the server is stopped and kept: the connection is handed over", false},
      {"the server is let go: the connection is closed", true},
  };
  auto context = IOContextFactory::createIOContext(1, 0);
  // Declared last, so that it goes first: a pending accept holds a socket made for `context`.
  auto acceptContext = IOContextFactory::createIOContext(1, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto holding = std::make_shared<ContextHoldingHandler>(context);
    auto handed = holding->handed();
    std::weak_ptr<IAsyncClientConnectionHandler> handler = holding;
    auto server = SocketFactory::createAsyncSocketServer(context, std::move(holding), {"127.0.0.1"},
                                                         0, {}, acceptContext);
    server->start();
    std::shared_ptr<IAsyncTimeoutStream> accepted;
    {
      BusyWorker busy(*context, false);
      RawSocket client(server->getPort());
      ASSERT_TRUE(client.isConnected());
      ASSERT_EQ(waitForStreams(*context, 1), "TCP streams: 1,");
      server->stop();
      if (c.letGoOfServer) {
        // The server goes once its accept callback has returned; the queued hand-over must not
        // keep the handler meanwhile.
        server.reset();
        EXPECT_TRUE(waitForRelease(handler));
        busy.open();
        EXPECT_TRUE(client.waitForClose());
        // Gone without ever being handed the connection.
        EXPECT_THROW(handed.get(), std::future_error);
      } else {
        busy.open();
        accepted = await(handed).value_or(nullptr);
        ASSERT_TRUE(accepted);
        EXPECT_FALSE(writeAll(*accepted, toBytes("hi")));
        EXPECT_EQ(client.receive(2), std::vector<unsigned char>({'h', 'i'}));
      }
    }
    accepted.reset();
    server.reset();
    EXPECT_EQ(waitForStreams(*context, 0), "TCP streams: 0,");
  }
  acceptContext->stop();
  context->stop();
}

}  // namespace
}  // namespace quarn::io::test
