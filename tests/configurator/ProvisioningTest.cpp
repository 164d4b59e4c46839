// The configurator provisioning a gateway against the fake pairing service and portal (Python,
// openssl signatures) on loopback, directly and through tinyproxy with Basic authentication:
// the files it writes, what it sent, how it fails on every kind of bad answer, that a failed run
// leaves the files as they were so it can be repeated, and that zrb-inspect reads the result.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "configurator/ConfiguratorTestSupport.h"
#include "configurator/ServiceRequests.h"
#include "quarn/core/PasswordPolicy.h"
#include "quarn/secureio/CorvathAccessRule.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "quarn/secureio/http/Tinyproxy.h"
#include "shared/acl/ACL.h"
#include "shared/acl/ACLCache.h"
#include "shared/io/QuarnUtil.h"
#include "support/UnansweringListener.h"
#include "support/RequiredPeer.h"

namespace zrb::configurator::testing {
namespace {

using zrb::testing::ProgramLine;
using zrb::testing::ProgramResult;

// Gives a JSON string's content without its quotes and serializes any other value, so a number
// such as 8443 becomes "8443" and every field can be compared with a plain string literal.
std::string text(const boost::json::value& value) {
  return value.is_string() ? std::string(value.as_string()) : boost::json::serialize(value);
}

// What a run against healthy services must leave behind and must have sent.
void expectProvisioned(const ConfiguratorPlace& place, const ProvisioningServices& services,
                       const ProgramResult& result) {
  // The error stream is attached so that a failing run shows its own complaint next to the exit
  // code.
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The last logged line of a good run is the saving of the configuration, so nothing may be
  // logged after the configuration is written.
  EXPECT_EQ(
      result.lines().back(),
      (ProgramLine{"INFO", "Saving (validated) gateway configuration to zrb-server-config.json"}));
  // Every file owner-only; the storage directory made and left empty.
  for (const char* file : {"zrb-server-config.json", "gateway.p12", "gateway/kvr.pub"}) {
    // mode() masks with 07777, so 0600 means read and write for the owner and no other permission
    // or special bit.
    EXPECT_EQ(place.mode(file), 0600u) << file;
  }
  // The storage directory must exist but stay empty; the storage itself is made only later, as the
  // next test does by hand.
  EXPECT_TRUE(std::filesystem::is_directory(place.path("gateway/data")));
  EXPECT_TRUE(std::filesystem::is_empty(place.path("gateway/data")));

  // requests() reads the recorded lines in order, so index 0 is the pairing request and index 1
  // the configuration request. An ASSERT here leaves only this helper, not the calling test.
  const auto requests = services.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& pairing = requests[0].as_object();
  EXPECT_EQ(text(pairing.at("path")), "/service/corvath/v1/pairing");
  // "verified" is the fake service's own record of the request, stored alongside the path and
  // document.
  EXPECT_TRUE(pairing.at("verified").as_bool());
  EXPECT_TRUE(text(pairing.at("version")).starts_with("1.54.0-"));
  EXPECT_EQ(text(pairing.at("contentType")), "application/json");
  const auto& pairingDocument = pairing.at("document").at("pairingRequest").as_object();
  // The setup key is given in lower case on the command line, so this proves the configurator
  // upper-cases it before sending.
  EXPECT_EQ(text(pairingDocument.at("setupKey")), kSetupKeyUpper);
  EXPECT_EQ(pairingDocument.at("version").as_int64(), 2);
  const auto& config = requests[1].as_object();
  // The configuration path is the portal path "/kvr" followed by "/service/corvath/v1/config".
  EXPECT_EQ(text(config.at("path")), "/kvr/service/corvath/v1/config");
  EXPECT_TRUE(config.at("verified").as_bool());
  // The whole document is compared, so any extra field in the configuration request fails the
  // check.
  EXPECT_EQ(config.at("document"), boost::json::parse(R"({"configRequest": {"version": 2}})"));
  expectNoSecretEchoed(result);
}

// A full provisioning run followed by checks of every written file with openssl and with the
// inspector.
TEST(Provisioning, WritesTokenPortalKeyAndConfigurationThatOpensslAndTheInspectorRead) {
  const ProvisioningServices services;
  const ConfiguratorPlace place;
  const auto result = place.provision(services);
  expectProvisioned(place, services, result);

  const auto configuration = place.configuration();
  // Exactly the keys the configurator sets; paths as given on the command line.
  std::vector<std::string> keys;
  // A boost::json::object keeps its members in insertion order, so this comparison checks both the
  // set of keys and the order in which they appear in the file.
  for (const auto& member : configuration) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "version", "port", "storagePath", "privateKeyPassword", "privateKeyPath",
                      "securityContextPassword", "trustedRootCAsPath", "ioLogCapacityInLines",
                      "ioStatusPrintIntervalInSeconds", "ioWorkerThreadsCount", "proxyUsername",
                      "proxyPassword", "KVRUrl", "KVRPublicKeyPath",
                      "ACLExpirationIntervalInSeconds", "KVRUpdateIntervalInSeconds"}));
  EXPECT_EQ(configuration.at("version").as_int64(), 2);
  EXPECT_EQ(configuration.at("port").as_int64(), 8443);
  EXPECT_EQ(text(configuration.at("storagePath")), "gateway/data");
  EXPECT_EQ(text(configuration.at("privateKeyPath")), "gateway.p12");
  EXPECT_EQ(text(configuration.at("trustedRootCAsPath")), ServiceKeys::get().tlsCertificate);
  EXPECT_EQ(text(configuration.at("KVRPublicKeyPath")), "gateway/kvr.pub");
  // The portal URL comes from the pairing answer; only its ending, the default portal path, is
  // fixed.
  EXPECT_TRUE(text(configuration.at("KVRUrl")).ends_with("/kvr"));
  EXPECT_EQ(text(configuration.at("proxyUsername")), "");
  EXPECT_EQ(text(configuration.at("proxyPassword")), "");
  EXPECT_EQ(configuration.at("ioLogCapacityInLines").as_int64(), 1000);
  EXPECT_EQ(configuration.at("ioStatusPrintIntervalInSeconds").as_int64(), 3600);
  EXPECT_EQ(configuration.at("ioWorkerThreadsCount").as_int64(), 8);
  EXPECT_EQ(configuration.at("ACLExpirationIntervalInSeconds").as_int64(), 86400);
  EXPECT_EQ(configuration.at("KVRUpdateIntervalInSeconds").as_int64(), 28800);
  // Both passwords are generated by the configurator; the test only knows them from the file.
  const std::string tokenPassword = text(configuration.at("privateKeyPassword"));
  const std::string storagePassword = text(configuration.at("securityContextPassword"));
  // Each password must have this fixed length, and the two must differ from each other.
  EXPECT_EQ(tokenPassword.size(), 44u);
  EXPECT_EQ(storagePassword.size(), 44u);
  EXPECT_NE(tokenPassword, storagePassword);
  // The passwords leave the program only inside the configuration file.
  EXPECT_FALSE(result.mentions(tokenPassword));
  EXPECT_FALSE(result.mentions(storagePassword));

  // openssl reads the token with the password from the configuration, and the portal key.
  const std::string certificate =
      commandOutput({"openssl", "pkcs12", "-in", "gateway.p12", "-passin", "pass:" + tokenPassword,
                     "-nokeys", "-clcerts"},
                    place.dir.path());
  // openssl prints the certificate subject in this form; finding it proves the token opens with
  // the configured password.
  EXPECT_NE(certificate.find("subject=O = Halvorn GmbH, CN = ZRB Server"), std::string::npos)
      << certificate;
  // commandOutput is told to expect exit 1 here, so the test fails if the token opens with a wrong
  // password.
  commandOutput({"openssl", "pkcs12", "-in", "gateway.p12", "-passin", "pass:wrong", "-nokeys"},
                place.dir.path(), 1);
  // openssl re-emits the stored key as PEM; equality with the portal key made at test start proves
  // the configurator saved the key the fake portal signs with.
  EXPECT_EQ(
      commandOutput({"openssl", "pkey", "-pubin", "-in", "gateway/kvr.pub"}, place.dir.path()),
      ServiceKeys::get().portalPublicKeyPEM);

  // The inspector loads what the configurator wrote, as the daemon would, and finds no storage
  // yet.
  const auto inspection =
      zrb::testing::runProgram(kInspector, {"zrb-server-config.json"}, place.dir.path());
  // The inspector runs in the same directory and reads the same relative paths the configurator
  // wrote.
  EXPECT_EQ(inspection.exitCode, 0) << inspection.err;
  EXPECT_EQ(inspection.lines().back(),
            (ProgramLine{"INFO", "context not yet created at gateway/data"}));
  // The port from the configuration shows up in the inspector's error stream.
  EXPECT_NE(inspection.err.find("client port: 8443"), std::string::npos);
}

// A storage is built by hand here, so that the inspector has something to open beyond an empty
// directory.
TEST(Provisioning, InspectorOpensTheStorageMadeWithTheConfiguredStoragePassword) {
  // What the daemon does at its first start, done here: a storage in the storage directory,
  // under the storage password of the configuration, holding the ACL the portal delivered.
  const ProvisioningServices services;
  const ConfiguratorPlace place;
  ASSERT_EQ(place.provision(services).exitCode, 0);
  const auto configuration = place.configuration();
  const std::string password = text(configuration.at("securityContextPassword"));
  // The same password bytes serve for creating and for opening, so a failing open means the
  // password does not round-trip.
  const quarn::base::SecureBytes passwordBytes(password.begin(), password.end());
  const auto context = quarn::secureio::SecurityContextFactory::createDirectorySecurityContext(
      place.path(text(configuration.at("storagePath"))), passwordBytes,
      quarn::core::PasswordPolicy(0));
  ASSERT_TRUE(context->open(passwordBytes));
  // A freshly made gateway token named "user" supplies the public key listed in the ACL.
  const auto user = zrb::io::QuarnUtil::createGatewayToken("user")->getPublicKey();
  zrb::acl::ACLAccessMap companies;
  // One company "acme" with a rule named "intranet" for host intranet.acme.test on port 443, and
  // one access entry granting the user's key that rule.
  companies["acme"] = std::make_shared<zrb::acl::CompanyACL>(
      zrb::acl::RuleMap{{"intranet", quarn::secureio::CorvathAccessRule::createCorvathAccessRule(
                                         "intranet.acme.test", {443})}},
      zrb::acl::AccessList{
          std::make_shared<zrb::acl::ACLKeyRules>(user, std::vector<std::string>{"intranet"})});
  // Saving the ACL into the context gives the inspector stored content to list.
  zrb::acl::saveCachedACL(context, std::make_shared<zrb::acl::ACL>(companies));

  const auto inspection =
      zrb::testing::runProgram(kInspector, {"zrb-server-config.json"}, place.dir.path());
  EXPECT_EQ(inspection.exitCode, 0) << inspection.err;
  const auto texts = inspection.texts();
  // Each expected line must match an inspector line in full, trailing spaces included, since
  // std::find compares whole strings.
  for (const std::string& line :
       {std::string("ctx path: gateway/data"), std::string("company: acme"),
        std::string("    #1 - intranet: intranet.acme.test, ports: 443 "),
        "    user [" + zrb::io::QuarnUtil::shortKeyId(user) + "], fingerprint '" +
            user->getFingerprint(quarn::core::HashUtil::kSHA256) + "': #1 "}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end()) << line;
  }
}

// The portal path "/tenant/" must yield "/tenant/service/corvath/v1/config", not a path with "//"
// in it.
TEST(Provisioning, PortalUrlEndingInASlashGetsNoSecondOne) {
  ServiceModes modes;
  modes.portalPath = "/tenant/";
  const ProvisioningServices services(modes);
  const ConfiguratorPlace place;
  const auto result = place.provision(services);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const auto requests = services.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(text(requests[1].at("path")), "/tenant/service/corvath/v1/config");
}

TEST(Provisioning, BadAnswersFailTheRunAndLeaveNoFile) {
  struct Case {
    const char* name;
    ServiceModes modes;
    std::vector<ProgramLine> tail;  // the last lines, in order
  };
  // Builds the modes from the two behaviour names given to the fake services; the port answer
  // defaults to the healthy 8443.
  const auto modes = [](const char* pairing, const char* config, int port = 8443) {
    ServiceModes m;
    m.pairing = pairing;
    m.config = config;
    m.portAnswer = port;
    return m;
  };
  const std::vector<Case> cases = {
      {"pairing refused",
       modes("refuse", "ok"),
       {{"ERROR", "Received not successful pairing response with message: setup key unknown"},
        {"ERROR", "Bad JRV pairing response, exiting"}}},
      {"pairing error document",
       modes("error", "ok"),
       {{"WARN", "Exception during parsing pairing response: Error 17: unknown setup key"},
        {"ERROR", "Exception caught: Error 17: unknown setup key"}}},
      {"pairing answer status 500",
       modes("status-500", "ok"),
       {{"ERROR", "Exception caught: HTTP response has error status code: 500"}}},
      {"configuration refused",
       modes("ok", "refuse"),
       {{"ERROR", "Received not successful config response with message: gateway not registered"},
        {"ERROR", "Bad portal config response, exiting"}}},
      {"configuration error document",
       modes("ok", "error"),
       {{"WARN", "Exception during parsing config response: Error 17: unknown setup key"},
        {"ERROR", "Exception caught: Error 17: unknown setup key"}}},
      {"port 0 fails the configuration's checks", modes("ok", "ok", 0), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProvisioningServices services(c.modes);
    const ConfiguratorPlace place;
    const auto result = place.provision(services);
    EXPECT_EQ(result.exitCode, 1);
    auto lines = result.lines();
    // A file this run wrote is removed again, and says so.
    while (!lines.empty() && lines.back().text.starts_with("Removed ")) lines.pop_back();
    // Guards the subtraction below from reaching before lines.begin(); inside this loop an ASSERT
    // ends the whole test and skips the remaining cases.
    ASSERT_GE(lines.size(), c.tail.size()) << result.err;
    EXPECT_EQ(std::vector<ProgramLine>(lines.end() - c.tail.size(), lines.end()), c.tail)
        << result.err;
    if (c.tail.empty()) {
      EXPECT_TRUE(lines.back().text.starts_with("Exception caught: ")) << result.err;
    }
    // Whatever step failed, none of the three output files may be left behind.
    place.expectNoProvisionedFiles();
    expectNoSecretEchoed(result);
  }
}

// One case per answer: first the pairing answer, then the configuration answer, is signed with a
// key other than the one the configurator trusts.
TEST(Provisioning, AnswersSignedWithAnotherKeyAreRefused) {
  for (const auto& [pairing, config] :
       std::vector<std::pair<const char*, const char*>>{{"wrong-key", "ok"}, {"ok", "wrong-key"}}) {
    SCOPED_TRACE(std::string(pairing) + "/" + config);
    ServiceModes modes;
    modes.pairing = pairing;
    modes.config = config;
    const ProvisioningServices services(modes);
    const ConfiguratorPlace place;
    const auto result = place.provision(services);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.mentions("Exception during parsing ")) << result.err;
    EXPECT_TRUE(result.mentions("Exception caught: ")) << result.err;
    place.expectNoProvisionedFiles();
  }
}

// Earlier files must survive a failed run, and a repeated run in the same directory must then
// succeed over them.
TEST(Provisioning, FailedRunKeepsEarlierFilesAndCanBeRepeated) {
  const ConfiguratorPlace place;
  // What an earlier provisioning left here: a configuration and a portal key.
  std::filesystem::create_directory(place.path("gateway"));
  std::ofstream(place.path("zrb-server-config.json")) << "earlier configuration\n";
  std::ofstream(place.path("gateway/kvr.pub")) << "earlier key\n";
  {
    // The token and the portal key are written before the configuration fails its checks.
    ServiceModes modes;
    // A port answer of 80 lets pairing and the portal key through but fails the configuration's
    // checks, so the run dies after writing the token.
    modes.portAnswer = 80;
    const ProvisioningServices services(modes);
    const auto result = place.provision(services);
    EXPECT_EQ(result.exitCode, 1);
    // The log proves the token was written; the next check proves it was removed again.
    EXPECT_TRUE(result.mentions("Saving gateway key to gateway.p12")) << result.err;
    EXPECT_FALSE(place.exists("gateway.p12"));
    // The earlier portal key keeps its content even though this run wrote a new key first.
    EXPECT_EQ(zrb::testing::readWhole(place.path("gateway/kvr.pub")), "earlier key\n");
    EXPECT_EQ(zrb::testing::readWhole(place.path("zrb-server-config.json")),
              "earlier configuration\n");
  }
  // The same command again, now with a portal that answers well.
  const ProvisioningServices services;
  // The same directory, still holding the earlier files, now gets a full provisioning with
  // owner-only modes.
  expectProvisioned(place, services, place.provision(services));
  // The port of the new configuration replaces the earlier file's content.
  EXPECT_EQ(place.configuration().at("port").as_int64(), 8443);
}

TEST(Provisioning, UnwritableConfigurationFileFailsAndRemovesWhatTheRunWrote) {
  const ProvisioningServices services;
  const ConfiguratorPlace place;
  // A directory where the file must go: no replacement can succeed, whoever runs the test.
  std::filesystem::create_directory(place.path("zrb-server-config.json"));
  const auto result = place.provision(services);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(result.mentions("Exception caught: ")) << result.err;
  // The token and portal key this run wrote are removed, while the blocking directory is left as
  // it was.
  EXPECT_FALSE(place.exists("gateway.p12"));
  EXPECT_FALSE(place.exists("gateway/kvr.pub"));
  EXPECT_TRUE(std::filesystem::is_directory(place.path("zrb-server-config.json")));
}

TEST(Provisioning, PortalKeyThatCannotBeWrittenFailsTheRun) {
  const ProvisioningServices services;
  const ConfiguratorPlace place;
  // create_directories also makes "gateway", so only the key file's own path is blocked.
  std::filesystem::create_directories(place.path("gateway/kvr.pub"));
  const auto result = place.provision(services);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(result.lines().back().text.starts_with("Exception caught: ")) << result.err;
  // The run stops at the portal key, before the configuration answer's port is logged.
  EXPECT_FALSE(result.mentions("Received port:")) << result.err;
  EXPECT_FALSE(place.exists("gateway.p12"));
  EXPECT_FALSE(place.exists("zrb-server-config.json"));
  EXPECT_TRUE(std::filesystem::is_directory(place.path("gateway/kvr.pub")));
}

TEST(Provisioning, ServiceDownGivesNoResponse) {
  // A port that nobody listens on any more.
  const ConfiguratorPlace place;
  {
    // The services are destroyed at the end of this scope, closing their port, while the copied
    // file still names that port.
    const ProvisioningServices stopped;
    std::filesystem::copy_file(stopped.jrvPath(), place.path("jrv.json"));
  }
  // The command line is built by hand because provision() needs services that are still running.
  auto args = place.positionals();
  args.insert(args.begin(), {"--jrv", "jrv.json"});
  const auto result = place.run(args);
  EXPECT_EQ(result.exitCode, 1);
  const auto lines = result.lines();
  ASSERT_GE(lines.size(), 2u);
  // A refused connection is reported as a null pairing response, not as an exception.
  EXPECT_EQ(std::vector<ProgramLine>(lines.end() - 2, lines.end()),
            (std::vector<ProgramLine>{{"ERROR", "Received null pairing response"},
                                      {"ERROR", "Bad JRV pairing response, exiting"}}));
  place.expectNoProvisionedFiles();
}

// A pairing service that never answers: the configurator gives it the whole minute, whichever
// step it is stuck in, and then gives up with nothing written. (Each case takes that minute.)
struct SilenceCase {
  // Readable case name for test output and for the instantiated test names.
  const char* name;
  // true: the fake service accepts the request and then stays silent.
  bool connectionMade;  // false: the connection itself is never made
};
// gtest calls this to print the parameter in failure messages.
void PrintTo(const SilenceCase& c, std::ostream* out) { *out << c.name; }

class SilentPairingService : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(SilentPairingService, GetsTheWholeMinuteAndThenNothingIsWritten) {
  const ConfiguratorPlace place;
  // Only one of the two is built per case; both live until the end of the run.
  std::optional<ProvisioningServices> services;
  std::optional<zrb::testing::UnansweringListener> listener;
  std::vector<std::string> args;
  if (GetParam().connectionMade) {
    ServiceModes modes;
    modes.pairing = "silent";
    services.emplace(modes);
    // "--" keeps the positionals from being taken as values of an option.
    args = {"--jrv", services->jrvPath(), "--"};
  } else {
    // The listener takes the service address but never accepts; the file is written by hand with
    // its URL and the real pairing key, so only the silence differs from a healthy service.
    listener.emplace(kServiceAddress);
    std::ofstream(place.path("jrv.json"))
        << "{\"jrvConfiguration\": {\"version\": 1, \"url\": \"" << listener->httpsUrl("/service/corvath/v1/pairing")
        << "\", \"publicKey\": \"" << ServiceKeys::get().pairingPublicKeyBase64 << "\"}}";
    args = {"--jrv", "jrv.json", "--"};
  }
  for (const std::string& positional : place.positionals()) args.push_back(positional);

  const auto started = std::chrono::steady_clock::now();
  const auto result = place.run(args);
  // Wall-clock time of the whole run, compared below with the configurator's response wait.
  const auto waited = std::chrono::steady_clock::now() - started;

  EXPECT_GE(waited, std::chrono::milliseconds(kResponseWaitMs));
  // The program must end on its own, before runProgram's own limit stops it.
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 1);
  const auto lines = result.lines();
  ASSERT_GE(lines.size(), 2u) << result.err;
  EXPECT_EQ(std::vector<ProgramLine>(lines.end() - 2, lines.end()),
            (std::vector<ProgramLine>{{"ERROR", "Received null pairing response"},
                                      {"ERROR", "Bad JRV pairing response, exiting"}}));
  place.expectNoProvisionedFiles();
}

// The generator turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(Provisioning, SilentPairingService,
                         ::testing::Values(SilenceCase{"SilentAfterTheRequest", true},
                                           SilenceCase{"NeverAcceptsTheConnection", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Provisioning, ThroughTinyproxyWithBasicAuthentication) {
  using quarn::secureio::testing::kProxyAddress;
  using quarn::secureio::testing::kProxyPassword;
  using quarn::secureio::testing::kProxyUser;
  // The test needs tinyproxy on this machine.
  ZRB_REQUIRE_PEER(quarn::secureio::testing::tinyproxyInstalled(), "tinyproxy");
  const quarn::io::testing::TestDirectory proxyDir;
  const quarn::secureio::testing::Tinyproxy proxy(proxyDir.file("tinyproxy.conf"));
  // The proxy option is given as host:port.
  const std::string proxyOption = std::string(kProxyAddress) + ":" + std::to_string(proxy.port());

  struct Case {
    const char* name;
    std::string password;
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"right password", kProxyPassword, true},
      {"wrong password", "not-the-Pr0xy-password", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProvisioningServices services;
    const ConfiguratorPlace place;
    const auto result = place.provision(
        services, {"--proxy", proxyOption, "--proxy-auth-user", kProxyUser, "--proxy-auth-password",
                   c.password, "--proxy-exception", "^nothing\\.test$"});
    // Neither password, right or wrong, may be echoed in any output.
    expectNoSecretEchoed(result, c.password);
    EXPECT_TRUE(result.mentions("Using proxy: " + proxyOption)) << result.err;
    if (!c.succeeds) {
      EXPECT_EQ(result.exitCode, 1);
      // With the wrong password no request reaches the fake services, so the proxy stopped the
      // run.
      EXPECT_TRUE(services.requests().empty());
      place.expectNoProvisionedFiles();
      continue;
    }
    expectProvisioned(place, services, result);
    const auto configuration = place.configuration();
    // The proxy credentials are stored in the configuration as given on the command line.
    EXPECT_EQ(text(configuration.at("proxyUsername")), kProxyUser);
    EXPECT_EQ(text(configuration.at("proxyPassword")), kProxyPassword);
    const auto& proxyConfiguration = configuration.at("proxyConfiguration").as_object();
    EXPECT_EQ(text(proxyConfiguration.at("host")), kProxyAddress);
    EXPECT_EQ(proxyConfiguration.at("port").as_int64(), proxy.port());
    // The proxy is reached without TLS.
    EXPECT_FALSE(proxyConfiguration.at("useTLS").as_bool());
    // The serialized form doubles the backslash, so the pattern is stored exactly as given.
    EXPECT_EQ(boost::json::serialize(proxyConfiguration.at("exceptions")),
              R"(["^nothing\\.test$"])");
  }
}

}  // namespace
}  // namespace zrb::configurator::testing
