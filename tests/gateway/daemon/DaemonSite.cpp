/*
 * Builds the files and peers one zrb-gatewayd test needs in a temporary directory. The constructor
 * creates a gateway identity (or takes the portal's), three user identities and two echo targets,
 * and writes the gateway token, trusted roots and portal public key. writeConfig and writeACL
 * write the JSON the daemon reads, and start runs the daemon in that directory. connect and
 * expectServed act as a client against that daemon. The free functions count and limit a process's
 * descriptors and stop a daemon.
 */
#include "DaemonSite.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "quarn/io/net/IOContextFactory.h"
#include "shared/io/QuarnUtil.h"
#include "support/FreePortPair.h"

namespace zrb::core::testing {

using quarn::secureio::testing::makeIdentity;

namespace {

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
  {
    // The stream closes at the end of this block, so the file is complete before its mode is set.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ::chmod(path.c_str(), mode);
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::uint16_t freePortPair() {
  const auto port = zrb::testing::findFreePortPair();
  // Returns 0 after recording a failure, so the test goes on but is already marked failed.
  if (!port) ADD_FAILURE() << "no free pair of ports";
  return port.value_or(0);
}

DaemonSite::DaemonSite(const PortalIdentities* portal)
    : gateway_(portal ? portal->gateway
                      : makeIdentity(keys_, "gateway", "prime256v1", "IP:127.0.0.1")),
      port_(freePortPair()),
      targetContext_(quarn::io::IOContextFactory::createIOContext(2, 0)),
      clientContext_(quarn::io::IOContextFactory::createIOContext(2, 0)) {
  // Users are addressed by index in writeACL and connect: 0 alice, 1 bob, 2 mallory.
  for (const char* name : {"alice", "bob", "mallory"}) users_.push_back(makeIdentity(keys_, name));
  for (int i = 0; i < 2; ++i) {
    echoTargets_.push_back(quarn::secureio::testing::startEchoTarget(targetContext_, kTargetHost));
  }
  io::QuarnUtil::saveToken(file("gateway.p12"), kTokenPassword, gateway_.token);
  std::string roots = gateway_.certificate->toPEM();
  // With a portal, the portal's TLS certificate is trusted as well, so the daemon can reach that
  // portal.
  if (portal) roots += "\n" + portal->portalTls.certificate->toPEM();
  writeFile(file("roots.pem"), roots);
  io::QuarnUtil::savePublicKey(
      portal ? portal->portalSigning.certificate->getPublicKey()
             : io::QuarnUtil::createGatewayToken("portal-password")->getPublicKey(),
      file("kvr.pub"));
}

DaemonSite::~DaemonSite() {
  // The echo targets stop before the contexts that run them.
  for (auto& target : echoTargets_) target->stop();
  clientContext_->stop();
  targetContext_->stop();
}

void DaemonSite::writeConfig(const std::map<std::string, std::string>& extra) const {
  std::map<std::string, std::string> members = {
      {"version", "2"},
      {"port", std::to_string(port_)},
      {"storagePath", quoted("data")},
      {"privateKeyPassword", quoted(kTokenPassword)},
      {"privateKeyPath", quoted("gateway.p12")},
      {"securityContextPassword", quoted(kStoragePassword)},
      {"trustedRootCAsPath", quoted("roots.pem")},
      // Nothing listens there: the portal is never reached in these tests.
      {"KVRUrl", quoted("https://127.0.0.3:9/")},
      {"KVRPublicKeyPath", quoted("kvr.pub")},
      {"ACLExpirationIntervalInSeconds", "600"},
      {"ioStatusPrintIntervalInSeconds", "0"},
      {"ioWorkerThreadsCount", "2"},
  };
  // An extra entry replaces a default of the same name or adds a new member. Values are written as
  // raw JSON, so a string must come already quoted, and "3" is written as a number.
  for (const auto& [name, value] : extra) members[name] = value;
  std::string text = "{\"serverConfiguration\": {";
  const char* separator = "\n  ";
  // std::map writes the members in name order, for example "ACLExpirationIntervalInSeconds" first.
  for (const auto& [name, value] : members) {
    text += separator + quoted(name) + ": " + value;
    separator = ",\n  ";
  }
  text += "\n}}\n";
  writeFile(file(kConfigFile), text);
}

std::string DaemonSite::writeACL(
    const std::string& name,
    const std::vector<std::pair<std::size_t, std::vector<std::size_t>>>& grants) const {
  std::string rules;
  // A rule named echo0, echo1 and so on is written for every echo target, whether or not a grant
  // uses it.
  for (std::size_t echo = 0; echo < echoTargets_.size(); ++echo) {
    if (!rules.empty()) rules += ", ";
    rules += "\"echo" + std::to_string(echo) + "\": {\"host\": \"" + kTargetHost +
             "\", \"port\": [" + std::to_string(echoPort(echo)) + "]}";
  }
  std::string access;
  // Each grant pairs a user index with the echo indexes it may reach: {{0, {0}}, {1, {0}}} lets
  // alice and bob reach echo0. An unknown user index throws from at().
  for (const auto& [user, echoes] : grants) {
    if (!access.empty()) access += ", ";
    access +=
        quoted(io::QuarnUtil::encodePublicKey(users_.at(user).certificate->getPublicKey())) + ": [";
    for (std::size_t i = 0; i < echoes.size(); ++i) {
      access += (i ? ", " : "") + quoted("echo" + std::to_string(echoes[i]));
    }
    access += "]";
  }
  const std::string text =
      "{\"aclResponse\": {\"version\": 3, \"success\": true, \"message\": "
      "\"OK\", \"acls\": {\"company\": {\"rules\": {" +
      rules + "}, \"access\": {" + access + "}}}}}\n";
  const std::string path = file(name);
  writeFile(path, text);
  return path;
}

std::unique_ptr<DaemonProcess> DaemonSite::start(const std::vector<std::string>& options,
                                                 const std::string& aclFile,
                                                 const std::vector<int>& blockedSignals,
                                                 std::uint64_t openFileLimit) const {
  std::vector<std::string> args = options;
  args.push_back(kConfigFile);
  // The options come before the configuration file, and the ACL file, when given, comes after it.
  if (!aclFile.empty()) args.push_back(aclFile);
  // prlimit(1) runs the daemon in its place, so the process is the daemon all the same.
  std::vector<std::string> launcher;
  if (openFileLimit != 0) {
    const std::string limit = std::to_string(openFileLimit);
    // The soft and hard limits are both set to the same value.
    launcher = {"prlimit", "--nofile=" + limit + ":" + limit, "--"};
  }
  return std::make_unique<DaemonProcess>(
      args, path(), std::vector<std::string>{"ZRB_GATEWAY_REACHABLE_LOOPBACK=127.0.0.2"},
      blockedSignals, launcher);
}

std::unique_ptr<testclient::TestClient> DaemonSite::connect(std::size_t user) const {
  testclient::TestClientOptions options;
  options.port = port_;
  options.token = users_.at(user).token;
  // The client trusts the gateway's own certificate as its root.
  options.serverRoot = gateway_.certificate;
  return std::make_unique<testclient::TestClient>(clientContext_, options);
}

void DaemonSite::expectServed(std::size_t size, unsigned seed) const {
  // This always checks user 0 against target 0. A failed connection ends the check through the
  // assertion's early return.
  auto client = connect(0);
  ASSERT_TRUE(client->isConnected()) << client->getError().message();
  auto extension = client->openExtension(target(0));
  expectEcho(*client, *extension, size, seed);
  client->close();
}

std::size_t descriptorCount(pid_t pid) {
  std::size_t count = 0;
  std::error_code error;
  // The error_code keeps a vanished or unreadable process from throwing; it then counts 0.
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    ++count;
  }
  return count;
}

bool limitOpenFilesToSpare(pid_t pid, std::size_t spare) {
  // The limit is the count open now plus the spare: 40 open and 60 spare give 100, as both soft
  // and hard limit, set on the running process.
  const auto limit = static_cast<rlim_t>(descriptorCount(pid) + spare);
  const rlimit limits{limit, limit};
  return ::prlimit(pid, RLIMIT_NOFILE, &limits, nullptr) == 0;
}

void stopDaemon(DaemonProcess& daemon) {
  // SIGUSR1 asks the daemon to stop; it is expected to exit on its own with status 0 within
  // kDaemonWait.
  daemon.signal(SIGUSR1);
  EXPECT_EQ(daemon.waitForExit(), 0) << ::testing::PrintToString(daemon.lines());
}

}  // namespace zrb::core::testing
