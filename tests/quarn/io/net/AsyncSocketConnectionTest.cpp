// An outgoing connection: its handler, which usually holds the connection, goes with the attempt;
// the addresses of one target are tried in turn under one connect limit for them all.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "NetTestSupport.h"
#include "quarn/exception/Exceptions.h"
#include "support/LoopbackPort.h"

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

// Given addresses are tried in the given order, each after the one before has failed, all
// within one connect limit: an address that never answers takes what is left of it, and the
// addresses after it are not tried. When none serves, the last failure is reported.
TEST(AsyncSocketConnectionTest, GivenAddressesAreTriedInTurnUnderOneLimit) {
  using zrb::testing::LoopbackPort;
  using Answer = LoopbackPort::Answer;
  struct Case {
    const char* name;
    std::vector<Answer> answers;   // of 127.0.0.12, 127.0.0.13, ... in this order, on one port
    std::uint32_t connectLimitMs;  // 0: none
    int error;                     // 0: connected to the address that accepts
  };
  const Case cases[] = {
      {"the first refuses", {Answer::kRefuses, Answer::kAccepts}, 0, 0},
      {"the first refuses, with a limit", {Answer::kRefuses, Answer::kAccepts}, 20000, 0},
      {"the first never answers", {Answer::kNever, Answer::kAccepts}, 1000, ETIMEDOUT},
      {"each refuses", {Answer::kRefuses, Answer::kRefuses, Answer::kRefuses}, 0, ECONNREFUSED},
      {"no address", {}, 0, EADDRNOTAVAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<LoopbackPort>> ports;
    std::vector<std::string> addresses;
    for (const Answer answer : c.answers) {
      addresses.push_back("127.0.0." + std::to_string(12 + addresses.size()));
      ports.push_back(std::make_unique<LoopbackPort>(addresses.back(), answer,
                                                     ports.empty() ? 0 : ports[0]->port()));
    }
    auto context = IOContextFactory::createIOContext(1, 0);
    struct Recorder final : IAsyncSocketConnectionHandler {
      void socketConnected(const ErrorCode& error, std::shared_ptr<IAsyncTimeoutStream>) override {
        outcome.set(error);
      }
      Outcome<ErrorCode> outcome;
    };
    auto recorder = std::make_shared<Recorder>();
    auto result = recorder->outcome.future();
    auto connection = SocketFactory::createAsyncSocketConnectionToAddresses(
        context, addresses, ports.empty() ? 9 : ports[0]->port(), recorder,
        SocketOptions::withConnectTimeoutInMillis(c.connectLimitMs));
    const auto error = await(result);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->value(), c.error) << error->message();
    EXPECT_EQ(connection->getStream() != nullptr, c.error == 0);
    // The address that accepts got the one connection when it was tried (the kernel may queue
    // it a moment after the connect has ended), none when it was not.
    for (std::size_t i = 0; i < ports.size(); ++i) {
      SCOPED_TRACE(addresses[i]);
      const std::size_t expected = c.answers[i] == Answer::kAccepts && c.error == 0 ? 1 : 0;
      const auto until = std::chrono::steady_clock::now() + kDeadline;
      while (ports[i]->accepted() < expected && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_EQ(ports[i]->accepted(), expected);
    }
  }
}

TEST(AsyncSocketConnectionTest, AGivenTextThatIsNoAddressIsRefusedBeforeAnyConnect) {
  auto context = IOContextFactory::createIOContext(1, 0);
  auto handler = std::make_shared<ConnectOutcome>();
  for (const std::vector<std::string>& addresses :
       {std::vector<std::string>{"localhost"}, std::vector<std::string>{"127.0.0.12", ""}}) {
    EXPECT_THROW(
        SocketFactory::createAsyncSocketConnectionToAddresses(context, addresses, 9, handler, {}),
        quarn::exception::IllegalArgumentException);
  }
}

}  // namespace
}  // namespace quarn::io::test
