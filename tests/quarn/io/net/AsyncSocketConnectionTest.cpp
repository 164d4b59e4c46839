// An outgoing connection's handler, which usually holds the connection, goes with the attempt.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "NetTestSupport.h"

namespace quarn::io::test {
namespace {

// A listener on 127.0.0.2 whose accept queue is full: the kernel drops further SYNs, so a
// connect to it stays in progress (retrying) for as long as the test needs.
class FullListener {
 public:
  FullListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7f000002);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "listener: " << std::strerror(errno);
      return;
    }
    port_ = ntohs(address.sin_port);
    // One connection fills a queue of length 0; it is never accepted.
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(filler_, reinterpret_cast<sockaddr*>(&address), size) != 0) {
      ADD_FAILURE() << "filler: " << std::strerror(errno);
    }
  }
  ~FullListener() {
    ::close(filler_);
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

class HoldingHandler final : public IAsyncSocketConnectionHandler {
 public:
  void socketConnected(const ErrorCode&, std::shared_ptr<IAsyncTimeoutStream>) override {
    ++calls;
  }
  std::shared_ptr<IAsyncSocketConnection> connection;
  std::atomic<int> calls{0};
};

TEST(AsyncSocketConnectionTest, DestroyingTheContextDuringAnAttemptReleasesItsHandler) {
  FullListener target;
  ASSERT_NE(target.port(), 0);
  std::weak_ptr<IAsyncSocketConnection> connection;
  std::weak_ptr<HoldingHandler> handler;
  {
    auto context = IOContextFactory::createIOContext(1, 0);
    auto holder = std::make_shared<HoldingHandler>();
    holder->connection =
        SocketFactory::createAsyncSocketConnection(context, "127.0.0.2", target.port(), holder, {});
    connection = holder->connection;
    handler = holder;
  }
  EXPECT_TRUE(connection.expired());
  EXPECT_TRUE(handler.expired());
}

}  // namespace
}  // namespace quarn::io::test
