// The portal connection handler and the resource retriever it is given for the chains of its TLS:
// it holds the retriever while it lives and lets it go with itself, and a request served through
// it never asks the retriever for anything (chains are built from the certificates at hand).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "GatewayTestSupport.h"
#include "PortalTestSupport.h"
#include "gateway/endpoint/KVRConnectionHandler.h"
#include "quarn/io/net/SocketFactory.h"
#include "quarn/secureio/IResourceRetriever.h"

namespace zrb::core::testing {
namespace {

class RecordingRetriever final : public quarn::secureio::IResourceRetriever {
 public:
  std::shared_ptr<quarn::secureio::IHTTPClientContext> getHTTPClientContext() const override {
    ++asked;
    return nullptr;
  }
  bool checksServerTrust() const override {
    ++asked;
    return false;
  }
  mutable std::atomic<int> asked{0};
};

TEST(KVRConnectionHandlerTest, HoldsTheResourceRetrieverItIsGivenAndNeverAsksIt) {
  const TempDir dir;
  const PortalIdentities ids(dir);
  FakePortal portal(dir, ids);
  const PortalLink link(ids, portal.url());
  const KVRHTTPConfiguration& configuration = *link.configuration;

  auto retriever = std::make_shared<RecordingRetriever>();
  const std::weak_ptr<RecordingRetriever> given = retriever;
  std::atomic<int> triggers{0};
  auto handler = std::make_shared<KVRConnectionHandler>(
      configuration.getServerContext(), configuration.getIOContext(), ids.gateway.token,
      configuration.getFactory(),
      [&triggers](const auto&) {
        ++triggers;
        return RequestResult(true, "");
      },
      [](const auto&) { return std::make_shared<io::ZRBSystemInformation>(); }, retriever);
  retriever.reset();
  EXPECT_FALSE(given.expired());

  auto server = quarn::io::SocketFactory::createAsyncSocketServer(
      configuration.getIOContext(), handler, {}, 0,
      quarn::io::SocketOptions::withReadWriteTimeoutInMillis(20000, 20000));
  server->start();
  const EndpointAnswer answer = sendToGateway(dir, ids, server->getPort(), {});
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.verified.find(R"("success":true)"), std::string::npos) << answer.verified;
  EXPECT_EQ(triggers.load(), 1);
  ASSERT_FALSE(given.expired());
  EXPECT_EQ(given.lock()->asked.load(), 0);

  server->stop();
  server.reset();
  handler.reset();
  EXPECT_TRUE(waitUntil([&] { return given.expired(); }));
}

}  // namespace
}  // namespace zrb::core::testing
