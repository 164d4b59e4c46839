// A TLS client over another TLS stream, the way a server is reached through a proxy spoken to
// over TLS: our client's TLS with Debian's stunnel4 (which connects on to a server of ours), and
// inside it our client's TLS with that server. The inner server's certificate is checked as any
// server's; data crosses both layers in both directions; closing the inner stream ends it at the
// server with close_notify.

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "Stunnel.h"
#include "TlsTestSupport.h"
#include "quarn/io/net/IAsyncClientConnectionHandler.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/io/net/SocketFactory.h"
#include "quarn/secureio/tls/AsyncTLSStream.h"
#include "quarn/secureio/tls/LayeredTLSStream.h"
#include "quarn/secureio/tls/SecureIOFactory.h"
#include "support/RequiredPeer.h"

namespace quarn::secureio::testing {
namespace {

constexpr const char* kFrontAddress = "127.0.0.4";

// Hands out the TCP streams a server accepts.
class Accepted final : public io::IAsyncClientConnectionHandler {
 public:
  void handleClientConnection(std::shared_ptr<io::IAsyncTimeoutStream> stream) override {
    std::lock_guard lock(mutex_);
    streams_.push_back(std::move(stream));
    changed_.notify_all();
  }
  std::shared_ptr<io::IAsyncTimeoutStream> next() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kWait, [&] { return !streams_.empty(); })) return nullptr;
    auto stream = streams_.front();
    streams_.erase(streams_.begin());
    return stream;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<io::IAsyncTimeoutStream>> streams_;
};

class LayeredTLSStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZRB_REQUIRE_PEER(stunnelInstalled(), "stunnel4");
    listener_ = io::SocketFactory::createAsyncSocketServer(context_, accepted_, {"127.0.0.1"}, 0,
                                                           io::SocketOptions());
    listener_->start();
    stunnel_.emplace(dir_, front_, kFrontAddress, "127.0.0.1", listener_->getPort());
  }

  // Our TLS client with stunnel, handshake done.
  std::shared_ptr<ITLSStream> connectFront() {
    Connection tcp = connectTcp(context_, kFrontAddress, stunnel_->port());
    EXPECT_FALSE(tcp.error) << tcp.error.message();
    if (tcp.error) return nullptr;
    owners_.push_back(tcp.owner);
    auto settings = TLSClientContextSettings::createSettings();
    settings->setHostName(kFrontAddress);
    settings->setTrustedRootCertificates({front_.certificate});
    auto tls = SecureIOFactory::createAsyncTLSClientStream(nullptr, context_, tcp.stream, settings);
    EXPECT_NE(dynamic_cast<AsyncTLSStream*>(tls.get()), nullptr);
    const io::ErrorCode error = handshake(*tls);
    EXPECT_FALSE(error) << error.message();
    return error ? nullptr : tls;
  }

  TempDir dir_;
  Identity front_ = makeIdentity(dir_, "front", "prime256v1", std::string("IP:") + kFrontAddress);
  Identity server_ = makeIdentity(dir_, "server", "prime256v1", "IP:127.0.0.1");
  Identity stranger_ = makeIdentity(dir_, "stranger", "prime256v1", "IP:127.0.0.1");
  const std::shared_ptr<io::IIOContext> context_ = io::IOContextFactory::createIOContext(2, 0);
  const std::shared_ptr<Accepted> accepted_ = std::make_shared<Accepted>();
  std::shared_ptr<io::IAsyncSocketServer> listener_;
  std::optional<Stunnel> stunnel_;
  std::vector<std::shared_ptr<void>> owners_;
};

TEST_F(LayeredTLSStreamTest, ClientInsideATLSStreamChecksItsServerAndCarriesData) {
  struct Case {
    const char* name;
    const Identity* serverIdentity;
    const char* hostName;
    const char* errorCategory;  // null: the handshake succeeds
  };
  const Case cases[] = {
      {"trusted server", &server_, "127.0.0.1", nullptr},
      {"server certificate under no trusted root", &stranger_, "127.0.0.1", "quarn.tls.verify"},
      {"certificate for another host", &server_, "127.0.0.9", "quarn.tls.verify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto front = connectFront();
    ASSERT_NE(front, nullptr);
    auto serverTcp = accepted_->next();  // stunnel connects on once its handshake is done
    ASSERT_NE(serverTcp, nullptr);
    auto serverSettings = TLSServerContextSettings::createSettings();
    serverSettings->setAuthenticationToken(c.serverIdentity->token);
    auto server =
        SecureIOFactory::createAsyncTLSServerStream(nullptr, context_, serverTcp, serverSettings);

    auto settings = TLSClientContextSettings::createSettings();
    settings->setHostName(c.hostName);
    settings->setTrustedRootCertificates({server_.certificate});
    auto client = SecureIOFactory::createAsyncTLSClientStreamOver(nullptr, front, settings);
    ASSERT_NE(dynamic_cast<LayeredTLSStream*>(client.get()), nullptr);
    EXPECT_EQ(client->getLowerStream(), front->getLowerStream());

    auto serverDone = std::async(std::launch::async, [&] { return handshake(*server); });
    const io::ErrorCode clientError = handshake(*client);
    const io::ErrorCode serverError = serverDone.get();
    if (c.errorCategory != nullptr) {
      ASSERT_TRUE(clientError);
      EXPECT_STREQ(clientError.category(), c.errorCategory) << clientError.message();
      EXPECT_TRUE(serverError);  // our alert reached the server through stunnel
      EXPECT_FALSE(client->isOpen());
      EXPECT_FALSE(client->getPeerCertificate().has_value());
      continue;
    }
    ASSERT_FALSE(clientError) << clientError.message();
    ASSERT_FALSE(serverError) << serverError.message();
    EXPECT_EQ(client->getProtocolVersion(), "TLSv1.3");
    ASSERT_TRUE(client->getPeerCertificate().has_value());

    // More than one batch of records each way, so that writes wait for the layer below.
    const auto up = patternBytes(300 * 1024, 1);
    // Read while writing: socket buffers need not hold a whole transfer.
    auto receiving =
        std::async(std::launch::async, [&] { return readExactly(*server, up.size()); });
    EXPECT_FALSE(writeAll(*client, up));
    const auto received = receiving.get();
    ASSERT_FALSE(received.error) << received.error.message();
    EXPECT_TRUE(received.bytes == up);
    const auto down = patternBytes(200 * 1024 + 7, 2);
    auto answering =
        std::async(std::launch::async, [&] { return readExactly(*client, down.size()); });
    EXPECT_FALSE(writeAll(*server, down));
    const auto answered = answering.get();
    ASSERT_FALSE(answered.error) << answered.error.message();
    EXPECT_TRUE(answered.bytes == down);

    // Closing sends close_notify through the outer session: the server reads a clean end.
    client->close();
    const auto end = readSome(*server, 16);
    EXPECT_EQ(end.error.getErrorCode(), boost::asio::error::eof) << end.error.message();
  }
}

TEST_F(LayeredTLSStreamTest, OverTCPTheSocketDrivenStreamIsUsed) {
  Connection tcp = connectTcp(context_, kFrontAddress, stunnel_->port());
  ASSERT_FALSE(tcp.error) << tcp.error.message();
  auto settings = TLSClientContextSettings::createSettings();
  settings->setHostName(kFrontAddress);
  settings->setTrustedRootCertificates({front_.certificate});
  auto tls = SecureIOFactory::createAsyncTLSClientStreamOver(nullptr, tcp.stream, settings);
  EXPECT_NE(dynamic_cast<AsyncTLSStream*>(tls.get()), nullptr);
  EXPECT_FALSE(handshake(*tls));
  tls->close();
}

}  // namespace
}  // namespace quarn::secureio::testing
