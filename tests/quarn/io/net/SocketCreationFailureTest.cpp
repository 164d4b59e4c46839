// An outgoing connection whose socket cannot be created (the process has no descriptor left)
// reports the error to its handler, and never inside the call that started it: a caller that
// starts the connection under its own lock, which the handler takes too, must not wait for
// itself.

#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "support/DescriptorLimit.h"

namespace quarn::io::test {
namespace {

// Set on a thread while it is inside createAsyncSocketConnection.
thread_local bool insideStart = false;

class RecordingHandler final : public IAsyncSocketConnectionHandler {
 public:
  void socketCreated(int) override { ++sockets; }
  void socketConnected(const ErrorCode& error,
                       std::shared_ptr<IAsyncTimeoutStream> stream) override {
    calledInsideStart = insideStart;
    connected = stream != nullptr;
    result.set_value(error);
  }
  std::atomic<int> sockets{0};
  bool calledInsideStart = false;
  bool connected = false;
  std::promise<ErrorCode> result;
};

TEST(SocketCreationFailureTest, TheHandlerGetsTheErrorAfterTheStartingCallHasReturned) {
  struct Case {
    const char* name;
    bool onWorker;  // started by a task on the connection's own context
  };
  for (const Case& c :
       {Case{"started on a worker thread", true}, Case{"started on another thread", false}}) {
    SCOPED_TRACE(c.name);
    auto context = IOContextFactory::createIOContext(1, 0);
    auto handler = std::make_shared<RecordingHandler>();
    std::promise<std::shared_ptr<IAsyncSocketConnection>> started;
    auto outcome = handler->result.get_future();
    {
      const zrb::testing::DescriptorLimit noneLeft;
      auto start = [&] {
        insideStart = true;
        auto connection = SocketFactory::createAsyncSocketConnection(
            context, "127.0.0.2", 9, handler, SocketOptions::withConnectTimeoutInMillis(10000));
        insideStart = false;
        started.set_value(std::move(connection));
      };
      if (c.onWorker) {
        context->post(start);
      } else {
        start();
      }
      ASSERT_EQ(outcome.wait_for(kDeadline), std::future_status::ready);
    }
    auto connection = started.get_future().get();
    ASSERT_NE(connection, nullptr);
    const ErrorCode error = outcome.get();
    EXPECT_EQ(error.value(), EMFILE) << error.message();
    EXPECT_FALSE(handler->calledInsideStart);
    EXPECT_FALSE(handler->connected);
    EXPECT_EQ(handler->sockets.load(), 0);
    EXPECT_EQ(connection->getStream(), nullptr);
  }
}

}  // namespace
}  // namespace quarn::io::test
