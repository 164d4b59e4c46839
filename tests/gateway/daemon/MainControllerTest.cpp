// The main controller in process: its constructor's checks, the endpoints' start and stop rules,
// and the system-information answer, which carries exactly the items the portal asked for.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gateway/daemon/ZRBMainControllerVYT.h"
#include "gateway/portal/KVRHTTPFactory.h"
#include "quarn/base/TimeStamp.h"
#include "quarn/core/PasswordPolicy.h"
#include "quarn/io/Base64Util.h"
#include "quarn/io/RandomUtil.h"
#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/logging/Logger.h"
#include "quarn/secureio/IResourceRetriever.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "shared/config/ConfigTestSupport.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/exception/IllegalStateException.h"
#include "shared/io/SystemInformationItem.h"
#include "shared/io/Version.h"

namespace zrb::core::vyt {
namespace {

using config::testing::ConfigMaterial;
using io::itemBit;
using io::SystemInformationItem;

// The @…@ placeholders are filled from ConfigMaterial in makeParts. The 600 and 120 intervals are
// the values the system-information test expects back when those items are asked for, and KVRUrl
// is the same URL the factory is built with.
constexpr const char* kConfig = R"({"serverConfiguration": {
  "version": 2, "port": 8443, "storagePath": "data",
  "privateKeyPassword": "@PASSWORD@", "privateKeyPath": "@TOKEN_PATH@",
  "securityContextPassword": "storage", "trustedRootCAsPath": "@ROOTS_PATH@",
  "KVRUrl": "https://kvr.example/", "KVRPublicKeyPath": "@KEY_PATH@",
  "ACLExpirationIntervalInSeconds": 600, "KVRUpdateIntervalInSeconds": 120,
  "ioWorkerThreadsCount": 1}})";

// The controller's four constructor inputs, kept together so that a case can null one of them and
// keep the rest.
struct Parts {
  std::shared_ptr<quarn::core::ISecurityContext> context;
  std::shared_ptr<quarn::core::IToken> token;
  std::shared_ptr<io::KVRHTTPFactory> factory;
  ::vyt::config::VYTServerConfig config;
};

// The token and the portal's signature key both come from the parsed configuration, so the factory
// and the controller work with the same key material. The context is a volatile one keyed by 32
// fresh random bytes.
Parts makeParts() {
  const ConfigMaterial& m = ConfigMaterial::get();
  auto config = ::vyt::config::VYTServerConfig::fromJSONText(
      config::testing::substitute(kConfig, m.placeholders()));
  auto context = quarn::secureio::SecurityContextFactory::createVolatileSecurityContext(
      quarn::io::RandomUtil::generateRandomBytes(32), quarn::core::PasswordPolicy(0));
  auto factory = std::make_shared<io::KVRHTTPFactory>(
      quarn::io::proto::HTTPFactory::parseURL("https://kvr.example/"),
      config.getToken()->getKeyPair(), config.getKVRClientConfig().getSignaturePublicKey(),
      io::getVersionString());
  return {context, config.getToken(), factory, config};
}

// Every test builds its controller the same way, with the same two loopback addresses as the last
// argument.
std::shared_ptr<ZRBMainControllerVYT> makeController(const Parts& parts) {
  return std::make_shared<ZRBMainControllerVYT>(parts.context, parts.token, parts.factory,
                                                parts.config,
                                                std::vector<std::string>{"127.0.0.1", "::1"});
}

// The answer carries its logs as Base64, so they are turned back into text for the substring
// checks.
std::string decode(const std::string& base64) {
  const auto bytes = quarn::io::Base64Util::decode(base64);
  return std::string(bytes.begin(), bytes.end());
}

TEST(MainControllerTest, NullArgumentsAreRefusedWithTheirMessages) {
  const Parts parts = makeParts();
  struct Case {
    Parts parts;
    const char* message;
  };
  // Each case nulls exactly one pointer. The configuration is held by value and has no null case.
  const std::vector<Case> cases = {
      {{nullptr, parts.token, parts.factory, parts.config},
       "Cannot create ZRBMainControllerVYT as server context is null"},
      {{parts.context, nullptr, parts.factory, parts.config},
       "Cannot create ZRBMainControllerVYT as server token is null"},
      {{parts.context, parts.token, nullptr, parts.config},
       "Cannot create ZRBMainControllerVYT as KVR factory is null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      // If construction succeeds, the failure is recorded. An exception of any other type escapes
      // the loop and fails the test.
      makeController(c.parts);
      ADD_FAILURE() << "no exception";
    } catch (const exception::IllegalArgumentException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(MainControllerTest, EachEndpointStartsOnceAndStopsOnlyWhenStarted) {
  const auto controller = makeController(makeParts());
  // Stopping an endpoint that was never started is expected to pass quietly, without an exception.
  controller->stopClientServer();
  controller->stopKvrServer();
  // Port 0 lets the system pick the port, so only a nonzero port can be expected back.
  controller->startClientServer(0);
  EXPECT_NE(controller->getClientPort(), 0);
  controller->startKvrServer(0);
  try {
    controller->startClientServer(0);
    ADD_FAILURE() << "no exception";
  } catch (const exception::IllegalStateException& e) {
    EXPECT_STREQ(e.what(), "clients server already started");
  }
  try {
    controller->startKvrServer(0);
    ADD_FAILURE() << "no exception";
  } catch (const exception::IllegalStateException& e) {
    EXPECT_STREQ(e.what(), "KVR server already started");
  }
  controller->stopKvrServer();
  controller->stopClientServer();
  EXPECT_EQ(controller->getConnectionCount(), 0u);
}

TEST(MainControllerTest, ClientHandshakesCarryAResourceRetrieverOverTheHTTPClientContext) {
  const auto controller = makeController(makeParts());
  const auto& chains = controller->getClientConnectionHandler()->getTrustChainConfig();
  ASSERT_NE(chains, nullptr);
  const auto& retriever = chains->getResourceRetriever();
  ASSERT_NE(retriever, nullptr);
  // The retriever that builds client trust chains is expected to use the same HTTP client context
  // that the portal configuration hands out.
  EXPECT_EQ(retriever->getHTTPClientContext(),
            controller->makeKvrHttpConfiguration().getClientContext());
  EXPECT_FALSE(retriever->checksServerTrust());
  EXPECT_EQ(chains->getCertificateDownloadPolicy(),
            quarn::secureio::TrustChainBuilderConfig::kNoDownload);
  EXPECT_EQ(chains->getCertificateCheckPolicy(),
            quarn::secureio::TrustChainBuilderConfig::kStandardChecks);
}

TEST(MainControllerTest, SystemInformationCarriesExactlyTheRequestedItems) {
  const Parts parts = makeParts();
  const auto controller = makeController(parts);
  // Logged before any request so that the log item has a known line to contain.
  quarn::logging::Logger::logMessage(quarn::logging::Logger::kError, "a line for the portal");
  // Both certificate expirations are expected to be the token's, since that token is the only one
  // the controller is given.
  const quarn::base::TimeStamp expiry = parts.token->getCertificate()->getNotAfter();
  // All eight lowest bits set, so every item is requested at once.
  const std::uint32_t all = 255;
  struct Case {
    const char* name;
    std::uint32_t requested;
  };
  const std::vector<Case> cases = {
      {"nothing", 0},
      {"log only", itemBit(SystemInformationItem::kLog)},
      {"ACL expiration only", itemBit(SystemInformationItem::kAclExpirationTimeoutSeconds)},
      {"signing certificate only", itemBit(SystemInformationItem::kSigningCertExpiration)},
      {"listener certificate and user count",
       itemBit(SystemInformationItem::kKvrApiListenerCertExpiration) |
           itemBit(SystemInformationItem::kCurrentUserCount)},
      {"everything", all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    io::SystemInformationJSONRequest request;
    request.setRequestedInformation(c.requested);
    // For example, "listener certificate and user count" must come back with exactly those two
    // flags. The listener expiry must equal the token's not-after time, and the signing expiry
    // must be a default TimeStamp.
    const auto answer = controller->createSystemInformation(request);
    EXPECT_EQ(answer->getFlags(), c.requested);
    const auto asked = [&](SystemInformationItem item) {
      return (c.requested & itemBit(item)) != 0;
    };
    EXPECT_EQ(decode(answer->getLog()).find("a line for the portal") != std::string::npos,
              asked(SystemInformationItem::kLog));
    EXPECT_EQ(answer->getVersion(),
              asked(SystemInformationItem::kZrbVersion) ? io::getVersionString() : "");
    EXPECT_EQ(decode(answer->getIoLog()).starts_with("Client IO context:\n"),
              asked(SystemInformationItem::kIoLog));
    // No client ever connects, so the count is zero whether it is asked for or not.
    EXPECT_EQ(answer->getCurrentUserCount(), 0u);
    EXPECT_EQ(answer->getAclExpirationTimeoutSeconds(),
              asked(SystemInformationItem::kAclExpirationTimeoutSeconds) ? 600u : 0u);
    EXPECT_EQ(answer->getAclUpdatePeriodSeconds(),
              asked(SystemInformationItem::kAclUpdatePeriodSeconds) ? 120u : 0u);
    EXPECT_EQ(
        answer->getSigningCertExpiration(),
        asked(SystemInformationItem::kSigningCertExpiration) ? expiry : quarn::base::TimeStamp());
    EXPECT_EQ(answer->getKvrApiListenerCertExpiration(),
              asked(SystemInformationItem::kKvrApiListenerCertExpiration)
                  ? expiry
                  : quarn::base::TimeStamp());
  }
}

}  // namespace
}  // namespace zrb::core::vyt
