// An outgoing socket made for an extension runs its handlers on the strand of the extension's
// connection (so relaying between the two needs no hop and no lock); made for nothing, for an
// extension of another context or of another kind, it keeps a strand of its own and still works.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "quarn/io/net/IHandlerStrand.h"
#include "quarn/io/yamux/YamuxTestSupport.h"
#include "quarn/io/net/TcpStream.h"

namespace quarn::io::test {
namespace {

// A listener on 127.0.0.2, where the targets of a gateway listen.
class TargetListener {
 public:
  TargetListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7f000002);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "listener: " << std::strerror(errno);
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~TargetListener() { ::close(fd_); }
  TargetListener(const TargetListener&) = delete;
  TargetListener& operator=(const TargetListener&) = delete;

  std::uint16_t port() const { return port_; }
  // The next connection, or -1 when none came within the deadline.
  int accept() {
    pollfd poller{fd_, POLLIN, 0};
    if (::poll(&poller, 1, static_cast<int>(kDeadline.count())) <= 0) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// An extension that is not a stream of the platform layer.
class ForeignExtension final : public IMultiplexExtension {
 public:
  std::shared_ptr<IAsyncStream> getStream() const override { return nullptr; }
  void setExtensionData(std::shared_ptr<IMultiplexExtensionData>) override {}
  std::shared_ptr<IMultiplexExtensionData> getExtensionData() const override { return nullptr; }
  std::uint32_t getId() const override { return 1; }
  void shutdownWrite() override {}
  void close() override {}
  void reset() override {}
};

// Whether each handler of the socket ran on `strand`: the connect, a read and a write.
struct Sightings {
  bool connect = false;
  bool read = false;
  bool write = false;
};

// Connects, then reads one byte and writes it back, noting where each handler ran.
class Probe final : public IAsyncSocketConnectionHandler,
                    public IAsyncReadHandler,
                    public IAsyncWriteHandler,
                    public std::enable_shared_from_this<Probe> {
 public:
  explicit Probe(AsioIOContext::Strand strand) : strand_(std::move(strand)) {}

  void socketConnected(const ErrorCode& error,
                       std::shared_ptr<IAsyncTimeoutStream> stream) override {
    sightings_.connect = strand_.running_in_this_thread();
    if (error) {
      done_.set(error);
      return;
    }
    stream_ = std::move(stream);
    stream_->read(1, shared_from_this());
  }
  void readCompleted(const ErrorCode& error) override {
    sightings_.read = strand_.running_in_this_thread();
    if (error) {
      done_.set(error);
      return;
    }
    stream_->write(shared_from_this());
  }
  void writeCompleted(const ErrorCode& error) override {
    sightings_.write = strand_.running_in_this_thread();
    done_.set(error);
  }
  Bytes& getBuffer() override { return buffer_; }

  std::future<ErrorCode> future() { return done_.future(); }
  const Sightings& sightings() const { return sightings_; }
  const std::shared_ptr<IAsyncTimeoutStream>& stream() const { return stream_; }
  // Breaks the probe's own cycle through its stream's pending operations.
  void release() { stream_.reset(); }

 private:
  const AsioIOContext::Strand strand_;
  Bytes buffer_;
  std::shared_ptr<IAsyncTimeoutStream> stream_;
  Sightings sightings_;  // written by the handlers before done_ is set
  Outcome<ErrorCode> done_;
};

class ServedExtensionSocketTest : public ::testing::Test {
 protected:
  GatewayHarness harness_;
};

TEST_F(ServedExtensionSocketTest, SocketJoinsTheStrandOfTheExtensionItServes) {
  enum class Served { kNone, kExtension, kExtensionOfOtherContext, kForeignExtension };
  struct Case {
    const char* name;
    Served served;
    bool onExtensionStrand;
  };
  const Case cases[] = {
      {"no extension", Served::kNone, false},
      {"an extension of the same context", Served::kExtension, true},
      {"an extension of another context", Served::kExtensionOfOtherContext, false},
      {"an extension of another kind", Served::kForeignExtension, false},
  };
  ClientSession client(harness_.context(), harness_.port());
  ASSERT_TRUE(client.connected());
  client.open("hold");
  ASSERT_TRUE(harness_.waitForServices(1));
  const std::shared_ptr<IMultiplexExtension> extension = harness_.extensions().at(0);
  const auto* stranded = dynamic_cast<const IHandlerStrand*>(extension.get());
  ASSERT_NE(stranded, nullptr);
  const AsioIOContext::Strand strand = stranded->getStrand();
  const auto otherContext = IOContextFactory::createIOContext(1, 0);
  TargetListener target;
  ASSERT_NE(target.port(), 0);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<IMultiplexExtension> served;
    std::shared_ptr<IIOContext> context = harness_.context();
    switch (c.served) {
      case Served::kNone:
        break;
      case Served::kExtension:
        served = extension;
        break;
      case Served::kExtensionOfOtherContext:
        served = extension;
        context = otherContext;
        break;
      case Served::kForeignExtension:
        served = std::make_shared<ForeignExtension>();
        break;
    }
    auto probe = std::make_shared<Probe>(strand);
    auto done = probe->future();
    const auto connection = SocketFactory::createAsyncSocketConnection(
        context, "127.0.0.2", target.port(), probe, {}, served);
    const int peer = target.accept();
    ASSERT_GE(peer, 0);
    const unsigned char byte = 'x';
    EXPECT_EQ(::send(peer, &byte, 1, MSG_NOSIGNAL), 1);
    const auto error = await(done);
    ASSERT_TRUE(error.has_value());
    ASSERT_FALSE(*error) << error->message();
    unsigned char echoed = 0;
    EXPECT_EQ(::recv(peer, &echoed, 1, 0), 1);  // written already: never waits
    EXPECT_EQ(echoed, byte);
    const Sightings& seen = probe->sightings();
    EXPECT_EQ(seen.connect, c.onExtensionStrand);
    EXPECT_EQ(seen.read, c.onExtensionStrand);
    EXPECT_EQ(seen.write, c.onExtensionStrand);
    const auto* stream = dynamic_cast<const TcpStream*>(probe->stream().get());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->getStrand() == strand, c.onExtensionStrand);
    probe->release();
    ::close(peer);
  }
}

}  // namespace
}  // namespace quarn::io::test
