// The connection to a target when the attempt ends at once (no address, canceled first, no
// descriptor left for the socket): the handler hears of it once, on a worker, and never inside
// start(), so that nothing waits for itself; an extension whose target socket cannot be made
// ends with that error, and the next one is served. A target name that gives several addresses
// has them tried in turn under the one connect limit of the extension's first message.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "GatewayTestSupport.h"
#include "gateway/extension/TargetConnection.h"
#include "gateway/extension/TargetConnectionLimit.h"
#include "quarn/io/net/ErrorCodeUtil.h"
#include "quarn/io/net/IOContextFactory.h"
#include "shared/io/QuarnUtil.h"
#include "support/DescriptorLimit.h"
#include "support/LoopbackPort.h"
#include "support/SocketBuffers.h"

namespace zrb::core::testing {
namespace {

// Set on a thread while it is inside TargetConnection::start.
thread_local bool insideStart = false;

class RecordingHandler final : public quarn::io::IAsyncSocketConnectionHandler {
 public:
  explicit RecordingHandler(quarn::io::IIOContext& context) : context_(context) {}
  void socketCreated(int nativeHandle) override { socket = nativeHandle; }
  void socketConnected(const quarn::io::ErrorCode& error,
                       std::shared_ptr<quarn::io::IAsyncTimeoutStream> stream) override {
    calledInsideStart = insideStart;
    onWorker = context_.isWorkerThread();
    connected = stream != nullptr;
    if (++calls == 1) result.set_value(error);
  }
  std::atomic<int> calls{0};
  std::atomic<int> socket{-1};  // the last socket made for an attempt
  bool calledInsideStart = false;
  bool onWorker = false;
  bool connected = false;
  std::promise<quarn::io::ErrorCode> result;

 private:
  quarn::io::IIOContext& context_;
};

TEST(TargetConnectionTest, AnAttemptThatEndsAtOnceIsReportedOnceAfterStartHasReturned) {
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    bool cancelFirst;
    bool noDescriptors;
    bool (*expected)(const quarn::io::ErrorCode&);
  };
  const std::vector<Case> cases = {
      {"no address",
       {},
       false,
       false,
       [](const quarn::io::ErrorCode& e) { return e.value() == EADDRNOTAVAIL; }},
      {"canceled before start",
       {kTargetAddress},
       true,
       false,
       [](const quarn::io::ErrorCode& e) { return quarn::io::ErrorCodeUtil::isCanceledError(e); }},
      {"no descriptor for the socket",
       {kTargetAddress, "127.0.0.3"},
       false,
       true,
       [](const quarn::io::ErrorCode& e) { return e.value() == EMFILE; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = quarn::io::IOContextFactory::createIOContext(1, 0);
    auto connection = TargetConnection::create(
        context, 9, quarn::io::SocketOptions::withConnectTimeoutInMillis(10000));
    auto handler = std::make_shared<RecordingHandler>(*context);
    auto outcome = handler->result.get_future();
    auto limit = std::make_shared<TargetConnectionLimit>(TargetConnectionLimit::Limits{});
    auto slot = limit->tryAcquire("user").slot;
    if (c.cancelFirst) connection->cancel();
    std::promise<void> returned;
    {
      std::optional<zrb::testing::DescriptorLimit> noneLeft;
      if (c.noDescriptors) noneLeft.emplace();
      // On a worker, as the gateway starts it.
      context->post([&] {
        insideStart = true;
        connection->start(c.addresses, handler, std::move(slot));
        insideStart = false;
        returned.set_value();
      });
      if (outcome.wait_for(kWait) != std::future_status::ready) {
        // A worker stuck for good cannot be joined: the context is left behind, so that the
        // failure is reported instead of hanging the test.
        static_cast<void>(new std::shared_ptr<quarn::io::IIOContext>(std::move(context)));
        FAIL() << "the handler was not called";
      }
    }
    ASSERT_EQ(returned.get_future().wait_for(kWait), std::future_status::ready);
    const quarn::io::ErrorCode error = outcome.get();
    EXPECT_TRUE(c.expected(error)) << error.message();
    EXPECT_FALSE(handler->calledInsideStart);
    EXPECT_TRUE(handler->onWorker);
    EXPECT_FALSE(handler->connected);
    EXPECT_EQ(connection->getStream(), nullptr);
    // Nothing is open: the slot was given back before the handler heard of it.
    EXPECT_EQ(0u, limit->openInTotal());
    context->stop();
    EXPECT_EQ(handler->calls.load(), 1);
  }
}

struct Started {
  std::shared_ptr<TargetConnection> connection;
  std::shared_ptr<RecordingHandler> handler;
};

// A connection to `port` started with `slot`, once its outcome is in (a success, or the test
// fails).
Started connectWithSlot(const std::shared_ptr<quarn::io::IIOContext>& context, std::uint16_t port,
                        TargetConnectionLimit::Slot slot) {
  Started started{TargetConnection::create(
                      context, port, quarn::io::SocketOptions::withConnectTimeoutInMillis(10000)),
                  std::make_shared<RecordingHandler>(*context)};
  auto outcome = started.handler->result.get_future();
  started.connection->start({kTargetAddress}, started.handler, std::move(slot));
  if (outcome.wait_for(kWait) != std::future_status::ready) {
    ADD_FAILURE() << "the connect did not end";
    return started;
  }
  EXPECT_FALSE(outcome.get());
  EXPECT_TRUE(started.handler->connected);
  return started;
}

TEST(TargetConnectionTest, AConnectedTargetHoldsItsSlotUntilCanceledOrReleased) {
  struct Case {
    const char* name;
    bool cancel;
  };
  for (const Case c : {Case{"canceled", true}, Case{"released", false}}) {
    SCOPED_TRACE(c.name);
    auto context = quarn::io::IOContextFactory::createIOContext(1, 0);
    SilentTarget silent(context);
    auto limit = std::make_shared<TargetConnectionLimit>(TargetConnectionLimit::Limits{});
    auto connection =
        connectWithSlot(context, silent.port(), limit->tryAcquire("user").slot).connection;
    EXPECT_EQ(1u, limit->openFor("user"));
    if (c.cancel) {
      connection->cancel();
    } else {
      // The finished attempt may hold it a moment longer.
      connection.reset();
    }
    EXPECT_TRUE(waitUntil([&] { return limit->openInTotal() == 0; }));
    context->stop();
  }
}

TEST(TargetConnectionTest, ASlotSetsItsSocketsBufferSizes) {
  // A per-user cap of 64 has one slot with large buffers: the first connection takes it, the
  // second gets the common size while the first is still open.
  auto context = quarn::io::IOContextFactory::createIOContext(1, 0);
  SilentTarget silent(context);
  TargetConnectionLimit::Limits limits;
  limits.maximumPerUser = 64;
  limits.maximumTotal = 1024;
  auto limit = std::make_shared<TargetConnectionLimit>(limits);
  std::vector<std::shared_ptr<TargetConnection>> open;
  for (const std::uint32_t expected : {TargetConnectionLimit::kLargeSocketBufferBytes,
                                       TargetConnectionLimit::kSocketBufferBytes}) {
    SCOPED_TRACE(expected);
    auto started = connectWithSlot(context, silent.port(), limit->tryAcquire("user").slot);
    const int socket = started.handler->socket;
    ASSERT_GE(socket, 0);
    EXPECT_EQ(zrb::testing::socketBufferBytes(socket, SO_RCVBUF),
              zrb::testing::reportedSocketBufferBytes(expected, "/proc/sys/net/core/rmem_max"));
    EXPECT_EQ(zrb::testing::socketBufferBytes(socket, SO_SNDBUF),
              zrb::testing::reportedSocketBufferBytes(expected, "/proc/sys/net/core/wmem_max"));
    open.push_back(std::move(started.connection));
  }
  for (const auto& connection : open) connection->cancel();
  EXPECT_TRUE(waitUntil([&] { return limit->openInTotal() == 0; }));
  context->stop();
}

TEST(TargetConnectionTest,
     AnExtensionWhoseTargetSocketCannotBeMadeEndsWithTheErrorAndTheNextIsServed) {
  Gateway gateway;
  gateway.handler().setACL(gateway.defaultACL());
  auto client = gateway.connect(0);
  ASSERT_TRUE(client->isConnected()) << client->getError().message();
  const std::string echo = target(kTargetAddress, gateway.echoPort(0));
  const std::string user = io::QuarnUtil::shortKeyId(gateway.user(0).certificate->getPublicKey());
  LogCapture log;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      const zrb::testing::DescriptorLimit noneLeft;
      auto refused = client->openExtension(echo);
      EXPECT_TRUE(log.waitFor(
          "Connection to target '" + echo + "' for user [" + user + "] failed: Too many open files",
          static_cast<std::size_t>(round + 1)));
      EXPECT_TRUE(endsWithoutData(*client, *refused));
    }
    auto served = client->openExtension(echo);
    expectEcho(*client, *served, 100000, static_cast<unsigned>(round));
  }
  client->close();
  EXPECT_TRUE(gateway.waitUntilIdle());
}

// The addresses come from the resolver in its order (kOtherTargetAddress first, then
// kTargetAddress), all checked before the first connect; each is tried after the one before
// has failed, and an address that never answers takes what is left of the limit, so that the
// next is not tried. When none serves, the extension ends with the last failure.
TEST(TargetConnectionTest, ANamesAddressesAreTriedInTurnUnderTheMessagesConnectLimit) {
  using zrb::testing::LoopbackPort;
  using Answer = LoopbackPort::Answer;
  struct Case {
    const char* name;
    Answer first;         // on kOtherTargetAddress
    Answer second;        // on kTargetAddress, the same port
    const char* limits;   // the message's time limit fields
    const char* failure;  // the end of the failure line; null: connected to the second
  };
  const Case cases[] = {
      {"the first refuses", Answer::kRefuses, Answer::kAccepts, "", nullptr},
      {"the first never answers", Answer::kNever, Answer::kAccepts, "|1500",
       "Connection timed out"},
      {"both refuse", Answer::kRefuses, Answer::kRefuses, "", "Connection refused"},
  };
  Gateway gateway;
  gateway.handler().setACL(makeACL({{&gateway.user(0), {{"any", {"*", {0}}}}}}));
  auto client = gateway.connect(0);
  ASSERT_TRUE(client->isConnected()) << client->getError().message();
  const std::string user = io::QuarnUtil::shortKeyId(gateway.user(0).certificate->getPublicKey());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPort first(kOtherTargetAddress, c.first);
    LoopbackPort second(kTargetAddress, c.second, first.port());
    gateway.resolver().set("several.test", {kOtherTargetAddress, kTargetAddress});
    const std::string host = target("several.test", first.port());
    LogCapture log;
    auto extension = client->openExtension(host + c.limits);
    ASSERT_TRUE(log.waitFor("requested '" + host + "': access granted"));
    if (c.failure == nullptr) {
      EXPECT_TRUE(waitUntil([&] { return second.accepted() == 1; }));
      extension->close();
    } else {
      EXPECT_TRUE(log.waitFor("Connection to target '" + host + "' for user [" + user +
                              "] failed: " + c.failure));
      EXPECT_TRUE(endsWithoutData(*client, *extension));
      EXPECT_EQ(second.accepted(), 0u);
    }
    EXPECT_EQ(log.count("failed"), c.failure == nullptr ? 0u : 1u);
  }
  client->close();
  EXPECT_TRUE(gateway.waitUntilIdle());
}

}  // namespace
}  // namespace zrb::core::testing
