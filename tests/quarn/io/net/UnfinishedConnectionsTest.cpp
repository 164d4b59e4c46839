// A socket server under abuse: connections left unfinished stay within their caps (overall and
// per source, an IPv6 /64 counting as one source), a full server closes the oldest of the source
// that holds the most rather than a client with one connection, and a server that runs out of
// descriptors keeps its listener, says so once, does not spin, and accepts again once
// descriptors are free.

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "NetTestSupport.h"
#include "quarn/io/net/IAsyncSocketServer.h"
#include "quarn/io/net/UnfinishedConnectionLimit.h"
#include "quarn/logging/ILogSink.h"
#include "quarn/logging/LogRegistry.h"
#include "quarn/logging/Logger.h"

namespace quarn::io::test {
namespace {

// Keeps every connection it gets, in order, unfinished unless told otherwise.
class Keeper final : public IAsyncClientConnectionHandler {
 public:
  void handleClientConnection(std::shared_ptr<IAsyncTimeoutStream> stream) override {
    const std::lock_guard lock(mutex_);
    streams_.push_back(std::move(stream));
    changed_.notify_all();
  }
  // The first `count` connections, once that many have come (empty when the wait ran out).
  std::vector<std::shared_ptr<IAsyncTimeoutStream>> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kDeadline, [&] { return streams_.size() >= count; })) return {};
    return streams_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<IAsyncTimeoutStream>> streams_;
};

// A blocking client socket bound to `source` (a loopback address) connected to 127.0.0.1:port.
int connectFrom(const char* source, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return -1;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) return -1;
  return fd;
}

// One connection arriving at a server under the caps, and what it finds.
struct Step {
  const char* source;
  // Which of the connections so far are open once this one is in (in arrival order).
  std::vector<bool> open;
  bool finishAfter = false;  // the program finishes this connection once it has it
};

// A server on 127.0.0.1 under `limit`, whose connections stay until it goes.
class CappedServer {
 public:
  explicit CappedServer(std::shared_ptr<UnfinishedConnectionLimit> limit)
      : limit_(std::move(limit)),
        server_(SocketFactory::createAsyncSocketServer(context_, keeper_, {"127.0.0.1"}, 0,
                                                       SocketOptions())) {
    server_->limitUnfinishedConnections(limit_);
    server_->start();
  }
  ~CappedServer() {
    for (const int fd : clients_) ::close(fd);
    server_->stop();
  }
  // Connects from each step's source in turn and checks which connections are open after each.
  void connectInSteps(const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("connection " + std::to_string(i));
      clients_.push_back(connectFrom(steps[i].source, server_->getPort()));
      ASSERT_GE(clients_.back(), 0) << std::strerror(errno);
      const auto streams = keeper_->waitFor(clients_.size());
      ASSERT_EQ(streams.size(), clients_.size());
      for (std::size_t j = 0; j < streams.size(); ++j) {
        EXPECT_EQ(streams[j]->isOpen(), steps[i].open[j]) << "connection " << j;
      }
      if (steps[i].finishAfter) limit_->finished(streams.back().get());
    }
  }
  int client(std::size_t n) const { return clients_.at(n); }

 private:
  const std::shared_ptr<IIOContext> context_ = IOContextFactory::createIOContext(2, 0);
  const std::shared_ptr<Keeper> keeper_ = std::make_shared<Keeper>();
  const std::shared_ptr<UnfinishedConnectionLimit> limit_;
  const std::shared_ptr<IAsyncSocketServer> server_;
  std::vector<int> clients_;
};

TEST(UnfinishedConnectionsTest, CapsOverallAndPerSourceCloseTheOldestUnfinishedFirst) {
  const auto limit = std::make_shared<UnfinishedConnectionLimit>(3, 2);
  CappedServer server(limit);
  server.connectInSteps({
      {"127.0.0.5", {true}},
      {"127.0.0.5", {true, true}},
      // Over the per-source cap: the oldest of that source goes.
      {"127.0.0.5", {false, true, true}},
      {"127.0.0.6", {false, true, true, true}, true},
      // A finished connection no longer counts: still room for one more.
      {"127.0.0.7", {false, true, true, true, true}},
      // Over the overall cap: the oldest unfinished of the largest source goes.
      {"127.0.0.8", {false, false, true, true, true, true}},
  });
  EXPECT_EQ(limit->unfinishedCount(), 3u);
  // The peer of a connection closed for the caps sees it end.
  char byte = 0;
  pollfd ready{server.client(0), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, static_cast<int>(kDeadline.count() * 1000)), 1);
  EXPECT_LE(::recv(server.client(0), &byte, 1, 0), 0);
}

TEST(UnfinishedConnectionsTest, AFullServerClosesTheOldestOfTheSourceThatHoldsTheMost) {
  CappedServer server(std::make_shared<UnfinishedConnectionLimit>(4, 3));
  server.connectInSteps({
      // A client in the middle of its handshake, then a flood from other sources.
      {"127.0.0.9", {true}},
      {"127.0.0.5", {true, true}},
      {"127.0.0.5", {true, true, true}},
      {"127.0.0.5", {true, true, true, true}},
      // Full: the flood's oldest goes, not the client's older connection.
      {"127.0.0.6", {true, false, true, true, true}},
      {"127.0.0.5", {true, false, false, true, true, true}},
      // Every source holds one or two: still the flood's.
      {"127.0.0.7", {true, false, false, false, true, true, true}},
  });
}

// A stream that only knows whether it was closed: admit() needs nothing more.
class BareStream final : public IAsyncStream {
 public:
  void read(std::size_t, std::shared_ptr<IAsyncReadHandler>) override {}
  void write(std::shared_ptr<IAsyncWriteHandler>) override {}
  bool isOpen() const override { return open_; }
  bool isReadable() const override { return open_; }
  void close() override { open_ = false; }
  IIOContext& getIOContext() const override { throw std::logic_error("no context"); }

 private:
  std::atomic<bool> open_{true};
};

TEST(UnfinishedConnectionsTest, AnIPv6SlashSixtyFourIsOneSourceAndMappedIPv4IsIPv4) {
  struct Case {
    const char* address;
    const char* source;
  };
  const Case cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"192.0.2.2", "192.0.2.2"},
      {"::ffff:192.0.2.1", "192.0.2.1"},
      {"2001:db8::1", "2001:db8::/64"},
      {"2001:db8::ffff:ffff:ffff:ffff", "2001:db8::/64"},
      {"2001:db8:0:1::1", "2001:db8:0:1::/64"},
      {"2001:db8:1234:5678:9abc:def0:1:2", "2001:db8:1234:5678::/64"},
      {"::1", "::/64"},
      {"fe80::1%lo", "fe80::/64"},
      {"", ""},
      {"not an address", "not an address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(UnfinishedConnectionLimit::sourceOf(c.address), c.source);
  }

  // The per-source cap holds for a whole /64, however many addresses it uses; an IPv4 client
  // counts as the same source whether it came over IPv4 or IPv6.
  struct Admission {
    const char* address;
    std::vector<bool> open;
  };
  const std::vector<Admission> admissions = {
      {"2001:db8::1", {true}},
      {"2001:db8::2", {true, true}},
      {"2001:db8::3", {false, true, true}},
      {"2001:db8::4:5", {false, false, true, true}},
      {"2001:db8:0:1::1", {false, false, true, true, true}},
      {"192.0.2.7", {false, false, true, true, true, true}},
      {"::ffff:192.0.2.7", {false, false, true, true, true, true, true}},
      {"192.0.2.7", {false, false, true, true, true, false, true, true}},
  };
  UnfinishedConnectionLimit limit(100, 2);
  std::vector<std::shared_ptr<IAsyncStream>> streams;
  for (const Admission& a : admissions) {
    SCOPED_TRACE(a.address);
    streams.push_back(std::make_shared<BareStream>());
    limit.admit(streams.back(), a.address);
    for (std::size_t j = 0; j < streams.size(); ++j) {
      EXPECT_EQ(streams[j]->isOpen(), a.open[j]) << "stream " << j;
    }
  }
}

// Counts the lines that report a failed accept and wakes a waiter on each.
class AcceptFailures final : public logging::ILogSink {
 public:
  const std::string& getName() const override { return name_; }
  void write(int, std::string_view, std::string_view line) override {
    if (line.find("Accepting a connection failed") == std::string_view::npos) return;
    const std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  bool waitForFirst() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return count_ > 0; });
  }
  int count() {
    const std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  const std::string name_ = "accept-failures";
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// The child's side of the descriptor test; its exit code says which step failed (0: none).
int runOutOfDescriptors(int toParent) {
  const auto failures = std::make_shared<AcceptFailures>();
  logging::LogRegistry::registerLogSink(failures);
  logging::Logger::setStandardErrorEnabled(false);
  const auto context = IOContextFactory::createIOContext(1, 0);
  const auto keeper = std::make_shared<Keeper>();
  const auto server =
      SocketFactory::createAsyncSocketServer(context, keeper, {"127.0.0.1"}, 0, SocketOptions());
  server->start();
  const std::uint16_t port = server->getPort();
  // Every descriptor taken: a low limit, then copies of one until none is left.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = 256;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
  std::vector<int> filler;
  for (int fd; (fd = ::dup(toParent)) >= 0;) filler.push_back(fd);
  if (errno != EMFILE) return 11;
  if (::write(toParent, &port, sizeof port) != sizeof port) return 12;
  // The parent has connected: the accept fails for want of a descriptor.
  if (!failures->waitForFirst()) return 13;
  // Whatever the server does while it cannot accept, it must not spin: over half a second it
  // may use a small part of one CPU at most.
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  const auto cpuMicros = [](const rusage& usage) {
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
  };
  if (cpuMicros(after) - cpuMicros(before) > 200000) return 14;
  // Descriptors free again: the waiting connection is accepted.
  for (const int fd : filler) ::close(fd);
  if (keeper->waitFor(1).size() != 1) return 15;
  // Said once, not once per attempt.
  if (failures->count() != 1) return 16;
  if (!server->isRunning()) return 17;
  server->stop();
  return 0;
}

TEST(UnfinishedConnectionsTest, OutOfDescriptorsTheServerWaitsWithoutSpinningAndAcceptsAgain) {
  int toParent[2];
  ASSERT_EQ(::pipe2(toParent, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(toParent[0]);
    ::_exit(runOutOfDescriptors(toParent[1]));
  }
  ::close(toParent[1]);
  std::uint16_t port = 0;
  pollfd ready{toParent[0], POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, static_cast<int>(kDeadline.count() * 1000)), 1);
  ASSERT_EQ(::read(toParent[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  const int client = connectFrom("127.0.0.1", port);
  ASSERT_GE(client, 0);
  // The client stays connected until the child has ended; every wait of the child is bounded.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(client);
  ::close(toParent[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "step that failed in the child";
}

}  // namespace
}  // namespace quarn::io::test
