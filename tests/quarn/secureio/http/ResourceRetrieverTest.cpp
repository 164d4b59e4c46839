/*
 * Checks that a retriever made without trust checking reports its HTTP client context, checks no
 * server trust, and reaches a trust chain builder configuration unchanged with downloads off. Once
 * the caller drops the context, the retriever no longer gives it back. A null context is refused.
 */
#include <gtest/gtest.h>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/secureio/NetworkConfig.h"
#include "quarn/secureio/TrustChainBuilderConfig.h"
#include "quarn/secureio/http/HTTPClientTaskManager.h"
#include "quarn/secureio/http/ResourceRetriever.h"

namespace quarn::secureio {
namespace {

TEST(ResourceRetrieverTest, IsBoundToItsClientContextWithoutTrustCheckAndDoesNotKeepIt) {
  auto clientContext = HTTPClientTaskManager::createHTTPClientContext(1);
  const auto retriever =
      ResourceRetriever::createDefaultResourceRetrieverWithoutTrustCheck(clientContext);
  ASSERT_NE(retriever, nullptr);
  EXPECT_EQ(retriever->getHTTPClientContext(), clientContext);
  EXPECT_FALSE(retriever->checksServerTrust());

  // A chain configuration carries it as given and still downloads nothing.
  const auto ioContext = io::IOContextFactory::createIOContext(1, 4);
  const auto config = TrustChainBuilderConfig::createDefaultConfig(
      ioContext, retriever, NetworkConfig::createDefaultNetworkConfig(), 0, 0);
  EXPECT_EQ(config->getResourceRetriever(), retriever);
  EXPECT_EQ(config->getCertificateDownloadPolicy(), TrustChainBuilderConfig::kNoDownload);

  // After the test's only reference is dropped, the getter returns null, so the retriever did not
  // keep the context alive.
  clientContext.reset();
  EXPECT_EQ(retriever->getHTTPClientContext(), nullptr);
}

TEST(ResourceRetrieverTest, NullClientContextIsRefused) {
  // The null check happens at creation and throws, rather than producing a retriever with no
  // context.
  EXPECT_THROW(ResourceRetriever::createDefaultResourceRetrieverWithoutTrustCheck(nullptr),
               exception::IllegalArgumentException);
}

}  // namespace
}  // namespace quarn::secureio
