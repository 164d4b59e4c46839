// The end of a TLS stream, seen by openssl s_client: what was written before close() reaches
// the peer whole and then the stream ends cleanly, also when the peer had sent bytes that were
// never read or the socket takes only a little at a time; and a peer that stops reading holds
// neither a write nor a close for long, and then sees a reset.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <future>
#include <utility>

#include "TlsTestSupport.h"
#include "quarn/io/net/ErrorCodeUtil.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/secureio/tls/AllowedPublicKeySet.h"
#include "quarn/secureio/tls/SecureIOFactory.h"
#include "quarn/secureio/tls/TLSKeyBasedServerContextSettings.h"
#include "support/SocketBuffers.h"

namespace quarn::secureio::testing {
namespace {

// One write; the future gives its result.
class Written final : public io::IAsyncWriteHandler {
 public:
  explicit Written(base::SecureBytes bytes) : bytes_(std::move(bytes)) {}
  void writeCompleted(const io::ErrorCode& error) override { result_.set_value(error); }
  base::SecureBytes& getBuffer() override { return bytes_; }
  std::future<io::ErrorCode> future() { return result_.get_future(); }

 private:
  base::SecureBytes bytes_;
  std::promise<io::ErrorCode> result_;
};

// Queues a write without waiting for it.
std::future<io::ErrorCode> startWrite(io::IAsyncStream& stream, base::SecureBytes bytes) {
  auto handler = std::make_shared<Written>(std::move(bytes));
  auto future = handler->future();
  stream.write(handler);
  return future;
}

// A write whose handler starts the next write and closes the stream at once.
class WriteThenClose final : public io::IAsyncWriteHandler {
 public:
  WriteThenClose(std::shared_ptr<io::IAsyncStream> stream, base::SecureBytes first,
                 std::shared_ptr<Written> second)
      : stream_(std::move(stream)), first_(std::move(first)), second_(std::move(second)) {}
  void writeCompleted(const io::ErrorCode& error) override {
    EXPECT_FALSE(error) << error.message();
    stream_->write(second_);
    stream_->close();
    stream_.reset();
    closed_.set_value();
  }
  base::SecureBytes& getBuffer() override { return first_; }
  std::future<void> closed() { return closed_.get_future(); }

 private:
  std::shared_ptr<io::IAsyncStream> stream_;
  base::SecureBytes first_;
  const std::shared_ptr<Written> second_;
  std::promise<void> closed_;
};

// Writes a reply and closes the stream inside the handler of the read that asked for it, as a
// service does with its last answer.
class ReplyAndClose final : public io::IAsyncReadHandler {
 public:
  ReplyAndClose(std::shared_ptr<io::IAsyncStream> stream, std::shared_ptr<Written> reply)
      : stream_(std::move(stream)), reply_(std::move(reply)) {}
  void readCompleted(const io::ErrorCode&) override {
    stream_->write(reply_);  // fails by itself when the read did
    stream_->close();
  }
  base::SecureBytes& getBuffer() override { return request_; }

 private:
  const std::shared_ptr<io::IAsyncStream> stream_;
  const std::shared_ptr<Written> reply_;
  base::SecureBytes request_;
};

class TLSStreamCloseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    server_ = new Identity(makeIdentity(*dir_, "server"));
    client_ = new Identity(makeIdentity(*dir_, "client"));
  }
  static void TearDownTestSuite() {
    delete client_;
    delete server_;
    delete dir_;
  }

  // openssl s_client connected to a key-based server stream of ours, the handshake done on
  // both sides. The client's standard input is `inputFile` (none: a pipe that stays open); it
  // prints exactly the bytes it receives (and, with `mergeErrors`, its errors) and ends with
  // the stream. `sendBufferBytes` (0: the system's) sizes our socket's send buffer.
  struct Session {
    std::unique_ptr<ChildProcess> peer;
    std::shared_ptr<ITLSStream> server;
  };
  Session start(const std::string& inputFile = "", bool mergeErrors = false,
                int sendBufferBytes = 0) {
    Session session;
    OneConnectionListener listener(context_);
    std::string command =
        "exec openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(listener.port()) +
        " -verify_return_error -CAfile '" + server_->certificatePath + "' -cert '" +
        client_->certificatePath + "' -key '" + client_->keyPath + "'";
    if (!inputFile.empty()) command += " < '" + inputFile + "'";
    session.peer =
        std::make_unique<ChildProcess>(std::vector<std::string>{"sh", "-c", command}, mergeErrors);
    auto tcp = listener.accepted();
    if (!tcp) return session;
    if (sendBufferBytes > 0) {
      const int fd = zrb::testing::findConnectedSocket(listener.port());
      EXPECT_GE(fd, 0);
      EXPECT_TRUE(zrb::testing::setSocketBuffer(fd, SO_SNDBUF, sendBufferBytes));
    }
    auto settings = TLSKeyBasedServerContextSettings::createSettings();
    settings->setAuthenticationToken(server_->token);
    settings->setAllowedClientPublicKeys(
        AllowedPublicKeySet::createFromEncodings({client_->publicKey}));
    auto server =
        SecureIOFactory::createAsyncKeyBasedTLSServerStream(nullptr, context_, tcp, settings);
    const io::ErrorCode error = handshake(*server);
    EXPECT_FALSE(error) << error.message();
    if (!error) session.server = server;
    return session;
  }

  // A file with `text` followed by `extra` pattern bytes, for a client's standard input.
  std::string inputFile(const std::string& name, const std::string& text, std::size_t extra) {
    const std::string path = dir_->file(name);
    std::ofstream out(path, std::ios::binary);
    out << text;
    const auto bytes = patternBytes(extra, 3);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  const std::shared_ptr<io::IIOContext> context_ = io::IOContextFactory::createIOContext(4, 0);
  static TempDir* dir_;
  static Identity* server_;
  static Identity* client_;
};

TempDir* TLSStreamCloseTest::dir_ = nullptr;
Identity* TLSStreamCloseTest::server_ = nullptr;
Identity* TLSStreamCloseTest::client_ = nullptr;

TEST_F(TLSStreamCloseTest, AWriteFollowedByCloseInsideAHandlerReachesThePeerWholeThenTheEnd) {
  struct Case {
    const char* name;
    std::size_t unread;  // bytes the peer sends after the request, never read here
  };
  const std::vector<Case> cases = {
      {"peer sent only the request", 0},
      // Closing a socket with unread bytes makes the kernel answer with a reset that destroys
      // the reply still on its way.
      {"peer sent bytes that were never read", 4 * 1024 * 1024},
  };
  const auto reply = patternBytes(1024 * 1024, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session = start(inputFile("input", "go", c.unread));
    ASSERT_TRUE(session.server);
    // The client's output is taken while it comes, so that it never stops the client reading.
    auto ended = std::async(std::launch::async, [&] {
      std::string output;
      const int status = session.peer->wait(&output);
      return std::make_pair(status, output);
    });
    auto written = std::make_shared<Written>(reply);
    auto writeResult = written->future();
    session.server->read(2, std::make_shared<ReplyAndClose>(session.server, written));
    ASSERT_EQ(writeResult.wait_for(kWait), std::future_status::ready);
    EXPECT_FALSE(writeResult.get());
    EXPECT_FALSE(session.server->isOpen());
    // The client ends by itself on our close_notify, after every byte of the reply.
    const auto [status, output] = ended.get();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output.size(), reply.size());
    EXPECT_TRUE(output == std::string(reply.begin(), reply.end()));
  }
}

TEST_F(TLSStreamCloseTest, WritesBeforeTheCloseReachThePeerWholeThroughASmallSendBuffer) {
  struct Case {
    const char* name;
    bool closeInsideTheWritesHandler;  // else right after starting the write
    bool peerWaitsForTheClose;         // else it reads as the data comes
  };
  const Case cases[] = {
      {"close after starting the write, peer reads after the close", false, true},
      {"close after starting the write, peer reads as it comes", false, false},
      {"close inside the first write's handler, peer reads after the close", true, true},
      {"close inside the first write's handler, peer reads as it comes", true, false},
  };
  const auto data = patternBytes(1024 * 1024, 4);
  const std::size_t firstBytes = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session = start("", false, 16 * 1024);
    ASSERT_TRUE(session.server);
    if (c.peerWaitsForTheClose) session.peer->signal(SIGSTOP);
    auto ended = std::async(std::launch::async, [&] {
      std::string output;
      const int status = session.peer->wait(&output);
      return std::make_pair(status, output);
    });
    auto last = std::make_shared<Written>(base::SecureBytes(
        data.begin() + (c.closeInsideTheWritesHandler ? firstBytes : 0), data.end()));
    auto written = last->future();
    if (c.closeInsideTheWritesHandler) {
      auto first = std::make_shared<WriteThenClose>(
          session.server, base::SecureBytes(data.begin(), data.begin() + firstBytes), last);
      auto closed = first->closed();
      session.server->write(first);
      ASSERT_EQ(closed.wait_for(kWait), std::future_status::ready);
    } else {
      session.server->write(last);
      session.server->close();
    }
    // The owner lets go at once: the writes under way keep the connection until they end.
    session.server.reset();
    if (c.peerWaitsForTheClose) session.peer->signal(SIGCONT);
    // The client ends by itself on our close_notify, after every byte.
    const auto [status, output] = ended.get();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output.size(), data.size());
    EXPECT_TRUE(output == std::string(data.begin(), data.end()));
    ASSERT_EQ(written.wait_for(kWait), std::future_status::ready);
    const io::ErrorCode error = written.get();
    EXPECT_FALSE(error) << error.message();
  }
}

TEST_F(TLSStreamCloseTest, AWriteToAPeerThatNeverReadsEndsTimedOut) {
  struct Case {
    const char* name;
    std::size_t writes;
    std::size_t bytesEach;
  };
  const std::vector<Case> cases = {
      {"one large write", 1, 64 * 1024 * 1024},
      {"many queued writes", 256, 256 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session = start();
    ASSERT_TRUE(session.server);
    session.peer->signal(SIGSTOP);
    session.server->getLowerStream()->setWriteTimeoutInMillis(300);
    std::vector<std::future<io::ErrorCode>> results;
    for (std::size_t i = 0; i < c.writes; ++i) {
      results.push_back(startWrite(*session.server, base::SecureBytes(c.bytesEach, 'x')));
    }
    // Writes complete in order; some may while the buffers below take them, but once one has
    // failed none succeeds.
    bool failed = false;
    bool timedOut = false;
    for (auto& result : results) {
      ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
      const io::ErrorCode error = result.get();
      if (failed) {
        EXPECT_TRUE(error) << "a write succeeded after an earlier one failed";
      }
      failed = failed || static_cast<bool>(error);
      timedOut = timedOut || io::ErrorCodeUtil::isTimeoutError(error);
    }
    EXPECT_TRUE(timedOut);
    EXPECT_FALSE(session.server->isOpen());
    session.peer->signal(SIGCONT);
  }
}

TEST_F(TLSStreamCloseTest, ACloseTowardsAPeerThatStopsReadingIsCutAfterABoundedWait) {
  struct Case {
    const char* name;
    std::uint32_t writeLimitMs;  // 0: the stream's own bound on closing applies
  };
  const std::vector<Case> cases = {
      {"write limit", 300},
      {"no write limit", 0},
  };
  const std::size_t size = 32 * 1024 * 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session = start("", true);
    ASSERT_TRUE(session.server);
    session.peer->signal(SIGSTOP);
    session.server->getLowerStream()->setWriteTimeoutInMillis(c.writeLimitMs);
    auto write = startWrite(*session.server, base::SecureBytes(size, 'y'));
    session.server->close();
    EXPECT_FALSE(session.server->isOpen());
    ASSERT_EQ(write.wait_for(kWait), std::future_status::ready);
    const io::ErrorCode error = write.get();
    EXPECT_TRUE(io::ErrorCodeUtil::isTimeoutError(error)) << error.message();
    // The connection is gone: the peer, going on, gets what was under way and then a reset, so
    // it can tell that data is missing.
    session.peer->signal(SIGCONT);
    std::string output;
    EXPECT_NE(session.peer->wait(&output), -1);
    EXPECT_LT(output.size(), size);
    EXPECT_NE(output.find("errno=104"), std::string::npos)
        << output.substr(output.size() > 200 ? output.size() - 200 : 0);
  }
}

}  // namespace
}  // namespace quarn::secureio::testing
