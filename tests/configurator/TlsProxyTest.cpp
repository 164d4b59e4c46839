// The configurator provisioning through a proxy spoken to over TLS ("--proxy tls:host:port"):
// Debian's stunnel4 in front of tinyproxy with Basic authentication, the fake pairing service and
// portal behind it. The proxy's certificate must be under the given trusted roots; one that is
// not ends the run before the proxy sees a byte, credentials included. curl through the same
// proxy shows the set-up itself works.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "configurator/ConfiguratorTestSupport.h"
#include "quarn/secureio/http/TlsProxy.h"
#include "support/RequiredPeer.h"

namespace zrb::configurator::testing {
namespace {

using quarn::secureio::testing::kProxyPassword;
using quarn::secureio::testing::kProxyUser;
using quarn::secureio::testing::kTlsProxyAddress;

TEST(ConfiguratorTlsProxy, ProvisionsThroughTheProxyOnlyWhenItsCertificateAndPasswordAreRight) {
  const std::string missing = quarn::secureio::testing::missingTlsProxyPeer();
  ZRB_REQUIRE_PEER(missing.empty(), missing);
  const quarn::secureio::testing::TempDir proxyDir;
  quarn::secureio::testing::TlsProxy proxy(proxyDir);
  const std::string proxyText = std::string(kTlsProxyAddress) + ":" + std::to_string(proxy.port());
  {
    // The reference: curl reaches the services through the same proxy. Its GET gets the
    // services' own answer (they take POST only), which no proxy gives.
    const ProvisioningServices services;
    EXPECT_EQ(proxy.curlStatus(services.pairingUrl(), ServiceKeys::get().tlsCertificate), 501);
    EXPECT_TRUE(services.requests().empty());
    ASSERT_TRUE(proxy.nextConnection().has_value());
  }

  struct Case {
    const char* name;
    bool trustProxy;  // the proxy's certificate is among the trusted roots
    std::string password;
    const char* error;  // in the log of a failed run
  };
  const std::vector<Case> cases = {
      // First: the connection stunnel reports next is then this run's.
      {"proxy certificate under no trusted root", false, kProxyPassword,
       "TLS handshake with proxy "},
      {"trusted proxy, right password", true, kProxyPassword, nullptr},
      {"wrong password", true, "not-the-Pr0xy-password", "proxy authentication at proxy "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProvisioningServices services;
    const ConfiguratorPlace place;
    std::string roots = zrb::testing::readWhole(ServiceKeys::get().tlsCertificate);
    if (c.trustProxy) roots += zrb::testing::readWhole(proxy.identity().certificatePath);
    std::ofstream(place.path("roots.pem")) << roots;
    const auto result =
        place.run({"--jrv", services.jrvPath(), "--proxy", "tls:" + proxyText, "--proxy-auth-user",
                   kProxyUser, "--proxy-auth-password", c.password, "--", kSetupKey, "gateway.p12",
                   "roots.pem", "gateway"});
    expectNoSecretEchoed(result, c.password);
    const auto connection = proxy.nextConnection();
    ASSERT_TRUE(connection.has_value());
    if (c.error != nullptr) {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_TRUE(result.mentions(std::string(c.error) + proxyText)) << result.err;
      EXPECT_TRUE(services.requests().empty());
      place.expectNoProvisionedFiles();
      if (!c.trustProxy) {
        // The handshake failed at the proxy's TLS: nothing reached tinyproxy.
        EXPECT_FALSE(connection->reachedTarget()) << ::testing::PrintToString(connection->lines);
        EXPECT_TRUE(connection->nothingForwarded()) << ::testing::PrintToString(connection->lines);
      }
      continue;
    }
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(services.requests().size(), 2u);
    const auto configuration = place.configuration();
    const auto& proxyConfiguration = configuration.at("proxyConfiguration").as_object();
    EXPECT_EQ(proxyConfiguration.at("host").as_string(), kTlsProxyAddress);
    EXPECT_EQ(proxyConfiguration.at("port").as_int64(), proxy.port());
    EXPECT_TRUE(proxyConfiguration.at("useTLS").as_bool());
  }
}

}  // namespace
}  // namespace zrb::configurator::testing
