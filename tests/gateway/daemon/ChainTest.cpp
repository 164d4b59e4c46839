// The three programs one after the other, as an administrator uses them: the configurator
// provisions a gateway against the fake pairing service (Python, openssl signatures), whose
// answer names the fake portal (Node's https and jose), directly and through tinyproxy with
// Basic authentication; zrb-gatewayd starts on exactly what the configurator wrote, fetches its
// ACL from that portal and serves a client the ACL lists; zrb-inspect then prints that ACL from
// the gateway's storage.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "DaemonSite.h"
#include "configurator/ConfiguratorTestSupport.h"
#include "quarn/core/HashUtil.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/secureio/http/Tinyproxy.h"
#include "shared/io/QuarnUtil.h"
#include "support/RequiredPeer.h"

namespace zrb::core::testing {
namespace {

using configurator::testing::ConfiguratorPlace;
using configurator::testing::ProvisioningServices;
using configurator::testing::ServiceKeys;
using configurator::testing::ServiceModes;

std::string portalScript() { return std::string(ZRB_SOURCE_DIR) + "/tests/tools/jws/portal.mjs"; }

// The fake portal on the provisioning services' certificate and portal key, so that the trusted
// roots and the portal key the configurator writes are the ones the daemon needs. It answers
// the configuration request with `clientPort` and verifies requests with the key in
// `gatewayKeyFile`, which the pairing service writes when the gateway pairs.
class ChainPortal {
 public:
  ChainPortal(const std::string& gatewayKeyFile, std::uint16_t clientPort) {
    ::signal(SIGPIPE, SIG_IGN);
    const ServiceKeys& keys = ServiceKeys::get();
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "node", portalScript(), "serve", "--cert", keys.tlsCertificate, "--key", keys.tlsKey,
        "--signing-key", keys.portalKey, "--gateway-key", gatewayKeyFile, "--address",
        kTargetHost, "--config-port", std::to_string(clientPort)});
    const auto line = process_->readLine();
    if (!line || !line->starts_with("READY ")) {
      ADD_FAILURE() << "the fake portal did not start: " << line.value_or("<no output>");
      return;
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line->substr(6)));
  }
  ~ChainPortal() {
    process_->closeInput();
    process_->wait();
  }

  std::string url() const {
    return "https://" + std::string(kTargetHost) + ":" + std::to_string(port_) + "/kvr";
  }
  // Skips the portal's output up to the next line starting with `prefix`; false when none came
  // within the wait.
  bool expectLine(const std::string& prefix) {
    while (const auto line = process_->readLine()) {
      if (line->starts_with(prefix)) return true;
    }
    return false;
  }
  void answer(const std::string& behaviour) {
    process_->writeLine("answer " + behaviour);
    EXPECT_TRUE(expectLine("OK")) << behaviour;
  }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::uint16_t port_ = 0;
};

std::string text(const boost::json::value& value) { return std::string(value.as_string()); }

struct Case {
  const char* name;
  bool throughProxy;
};

TEST(Chain, ConfiguratorThenDaemonServingAClientThenInspectorPrintingThePortalsACL) {
  using quarn::secureio::testing::kProxyAddress;
  using quarn::secureio::testing::kProxyPassword;
  using quarn::secureio::testing::kProxyUser;
  const TempDir keys;
  const auto user = quarn::secureio::testing::makeIdentity(keys, "chain-user");
  const auto targets = quarn::io::IOContextFactory::createIOContext(2, 0);
  const auto clients = quarn::io::IOContextFactory::createIOContext(2, 0);
  const auto echo = quarn::secureio::testing::startEchoTarget(targets, kTargetHost);
  const std::string acls = R"({"chain-company":{"rules":{"chain-echo":{"host":")" +
                           std::string(kTargetHost) + R"(","port":[)" +
                           std::to_string(echo->getPort()) + R"(]}},"access":{")" +
                           userKey(user) + R"(":["chain-echo"]}}})";

  const std::vector<Case> cases = {{"direct", false}, {"through tinyproxy", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options;
    std::unique_ptr<quarn::secureio::testing::Tinyproxy> proxy;
    const quarn::io::testing::TestDirectory proxyDir;
    if (c.throughProxy) {
      ZRB_REQUIRE_PEER(quarn::secureio::testing::tinyproxyInstalled(), "tinyproxy");
      proxy = std::make_unique<quarn::secureio::testing::Tinyproxy>(
          proxyDir.file("tinyproxy.conf"));
      options = {"--proxy", std::string(kProxyAddress) + ":" + std::to_string(proxy->port()),
                 "--proxy-auth-user", kProxyUser, "--proxy-auth-password", kProxyPassword};
    }

    const quarn::io::testing::TestDirectory exchange;
    const std::uint16_t clientPort = freePortPair();
    ChainPortal portal(exchange.file("gateway-key.pem"), clientPort);
    portal.answer("{\"acls\": " + acls + "}");
    ServiceModes modes;
    modes.portalUrl = portal.url();
    modes.gatewayKeyOut = exchange.file("gateway-key.pem");
    const ProvisioningServices services(modes);

    // Provisioning: the configuration request reaches the portal the pairing answer named.
    const ConfiguratorPlace place;
    const auto provisioning = place.provision(services, options);
    ASSERT_EQ(provisioning.exitCode, 0) << provisioning.err;
    EXPECT_TRUE(portal.expectLine("CONFIG-REQUEST "));
    const auto configuration = place.configuration();
    EXPECT_EQ(text(configuration.at("KVRUrl")), portal.url());
    EXPECT_EQ(configuration.at("port").as_int64(), clientPort);
    if (c.throughProxy) {
      EXPECT_TRUE(provisioning.mentions("Using proxy: " + options[1])) << provisioning.err;
      EXPECT_EQ(text(configuration.at("proxyUsername")), kProxyUser);
    }

    // The daemon on the configurator's files, run where the configurator ran.
    DaemonProcess daemon({kConfigFile}, place.dir.path(),
                         {"ZRB_GATEWAY_REACHABLE_LOOPBACK=127.0.0.2"});
    ASSERT_TRUE(daemon.waitUntilRunning()) << ::testing::PrintToString(daemon.lines());
    ASSERT_TRUE(portal.expectLine("ACL-REQUEST ")) << ::testing::PrintToString(daemon.lines());

    const auto gatewayToken = io::QuarnUtil::loadTokenFile(
        place.path(text(configuration.at("privateKeyPath"))),
        text(configuration.at("privateKeyPassword")));
    testclient::TestClientOptions clientOptions;
    clientOptions.port = clientPort;
    clientOptions.token = user.token;
    clientOptions.serverRoot = gatewayToken->getCertificate();
    // The token the configurator makes names the gateway by its common name only.
    clientOptions.serverName = "ZRB Server";
    ASSERT_TRUE(daemon.waitForLine("Retrieved new ACL object"))
        << ::testing::PrintToString(daemon.lines());
    const auto client = std::make_unique<testclient::TestClient>(clients, clientOptions);
    ASSERT_TRUE(client->isConnected())
        << client->getError().message() << ::testing::PrintToString(daemon.lines());
    auto extension = client->openExtension(std::string(kTargetHost) + ":" +
                                           std::to_string(echo->getPort()));
    expectEcho(*client, *extension, 20000, 7);
    client->close();
    stopDaemon(daemon);

    // The inspector reads the ACL the portal delivered from the daemon's storage.
    const auto inspection = zrb::testing::runProgram(
        configurator::testing::kInspector, {kConfigFile},
        place.dir.path());
    EXPECT_EQ(inspection.exitCode, 0) << inspection.err;
    const auto key = user.certificate->getPublicKey();
    const auto texts = inspection.texts();
    for (const std::string& line :
         {std::string("company: chain-company"),
          "    #1 - chain-echo: " + std::string(kTargetHost) +
              ", ports: " + std::to_string(echo->getPort()) + " ",
          "    user [" + io::QuarnUtil::shortKeyId(key) + "], fingerprint '" +
              key->getFingerprint(quarn::core::HashUtil::kSHA256) + "': #1 "}) {
      EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end())
          << line << "\n" << inspection.err;
    }
  }
  echo->stop();
  clients->stop();
  targets->stop();
}

}  // namespace
}  // namespace zrb::core::testing
