/*
 * Runs a Node script in two ways: as a long-lived fake portal child, driven through a line
 * protocol on its stdin and stdout, and as one-shot "send" and "malleate" runs whose output is
 * parsed. FakePortal must see "READY <port>" before it issues any command, and each command then
 * reads lines until its own reply. The file also builds the identities both sides use, JSON text
 * for a single-rule ACL, and a PortalLink that bundles the TLS, I/O and HTTP client contexts with
 * a request factory into one configuration.
 */
#include "PortalTestSupport.h"

#include <signal.h>

#include "quarn/io/Base64Util.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/secureio/http/HTTPClientTaskManager.h"
#include "quarn/secureio/http/HttpTestSupport.h"
#include "shared/io/Version.h"

namespace zrb::core::testing {

namespace {

// ZRB_SOURCE_DIR must be defined at build time, and the script is taken from the source tree.
std::string portalScript() { return std::string(ZRB_SOURCE_DIR) + "/tests/tools/jws/portal.mjs"; }

}  // namespace

PortalIdentities::PortalIdentities(const TempDir& dir)
    : portalTls(quarn::secureio::testing::makeIdentity(dir, "portal-tls", "prime256v1",
                                                       "IP:127.0.0.2")),
      portalSigning(quarn::secureio::testing::makeIdentity(dir, "portal-signing")),
      gateway(quarn::secureio::testing::makeIdentity(dir, "gateway", "prime256v1",
                                                     "IP:127.0.0.1")),
      stranger(quarn::secureio::testing::makeIdentity(dir, "stranger")) {}

FakePortal::FakePortal(const TempDir&, const PortalIdentities& identities) {
  // A portal that died must fail the test, not end it with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "node", portalScript(), "serve", "--cert", identities.portalTls.certificatePath, "--key",
      identities.portalTls.keyPath, "--signing-key", identities.portalSigning.keyPath,
      "--gateway-key", identities.gateway.keyPath, "--address", "127.0.0.2"});
  // The first output line must be "READY <port>". If it is anything else, the test fails and port_
  // keeps its default.
  const auto line = process_->readLine();
  if (!line || line->rfind("READY ", 0) != 0) {
    ADD_FAILURE() << "the fake portal did not start: " << line.value_or("<no output>");
    return;
  }
  // The text after the six-character "READY " prefix is the port, so "READY 43521" gives 43521.
  port_ = static_cast<std::uint16_t>(std::stoi(line->substr(6)));
}

FakePortal::~FakePortal() {
  // Closing the child's input and then waiting means the destructor blocks until the process
  // exits.
  process_->closeInput();
  process_->wait();
}

std::string FakePortal::url() const { return "https://127.0.0.2:" + std::to_string(port_) + "/"; }

void FakePortal::answer(const std::string& behaviour) { command("answer " + behaviour); }

void FakePortal::release() { command("release"); }

// Lines before "OK" are read and discarded, including any ACL-REQUEST line that arrives in
// between. End of output counts as a failure.
void FakePortal::command(const std::string& line) {
  process_->writeLine(line);
  for (;;) {
    const auto reply = process_->readLine();
    if (!reply) {
      ADD_FAILURE() << "the fake portal did not take " << line;
      return;
    }
    if (*reply == "OK") return;
  }
}

std::pair<std::size_t, double> FakePortal::stats() {
  process_->writeLine("stats");
  for (;;) {
    const auto line = process_->readLine();
    if (!line) {
      ADD_FAILURE() << "the fake portal gave no statistics";
      return {0, 0.0};
    }
    if (line->rfind("STATS ", 0) == 0) {
      // The count runs up to the next space and the number follows it, so "STATS 3 12.5" gives {3,
      // 12.5}.
      const std::size_t space = line->find(' ', 6);
      return {std::stoul(line->substr(6, space - 6)), std::stod(line->substr(space + 1))};
    }
  }
}

// The remaining time is recomputed before each read, so the total wait stays within `timeout`. An
// ACL-REFUSED line records a failure but the wait goes on, and other lines are skipped.
std::optional<std::string> FakePortal::nextACLRequest(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    const auto line = process_->readLine(left);
    if (!line) return std::nullopt;
    // The text after the 12-character "ACL-REQUEST " prefix is returned.
    if (line->rfind("ACL-REQUEST ", 0) == 0) return line->substr(12);
    if (line->rfind("ACL-REFUSED ", 0) == 0) ADD_FAILURE() << "the portal refused: " << *line;
  }
}

EndpointAnswer sendToGateway(const TempDir&, const PortalIdentities& identities,
                             std::uint16_t port, const SendOptions& options) {
  std::vector<std::string> argv = {
      "node", portalScript(), "send", "--to", "https://127.0.0.1:" + std::to_string(port) + "/",
      "--gateway-cert", identities.gateway.certificatePath, "--gateway-key",
      identities.gateway.keyPath, "--content-type", options.contentType};
  // Without a body file, the script signs options.document with the stranger's key or the portal's
  // signing key and applies the sigt offset. With a body file, it sends that file instead.
  if (options.bodyFile.empty()) {
    argv.insert(argv.end(), {"--signing-key", options.signWithStranger
                                                  ? identities.stranger.keyPath
                                                  : identities.portalSigning.keyPath,
                             "--document", options.document, "--sigt-offset",
                             std::to_string(options.sigtOffsetMs)});
    if (!options.saveEnvelope.empty()) {
      argv.insert(argv.end(), {"--save-envelope", options.saveEnvelope});
    }
  } else {
    argv.insert(argv.end(), {"--body-file", options.bodyFile});
  }
  std::string output;
  // The send run may take up to 90 seconds. A non-zero status fails the test and returns a default
  // answer.
  const int status = quarn::secureio::testing::runProgram(argv, &output, std::chrono::seconds(90));
  EndpointAnswer answer;
  if (status != 0) {
    ADD_FAILURE() << "portal.mjs send failed (" << status << "): " << output;
    return answer;
  }
  // Lines are split by hand, and a final line without a newline is still read. A repeated prefix
  // overwrites the earlier value, and a missing prefix leaves its field at the default.
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    if (line.rfind("STATUS ", 0) == 0) answer.status = std::stoi(line.substr(7));
    if (line.rfind("VERIFIED ", 0) == 0) answer.verified = line.substr(9);
    if (line.rfind("BODY ", 0) == 0) answer.body = line.substr(5);
    if (line.rfind("CLOSED ", 0) == 0) answer.closed = line.substr(7);
  }
  return answer;
}

void malleate(const std::string& from, const std::string& to) {
  std::string output;
  // The script is run with `from` and `to` as arguments. A non-zero exit fails the test with the
  // script's output.
  EXPECT_EQ(quarn::secureio::testing::runProgram({"node", portalScript(), "malleate", from, to},
                                                 &output),
            0)
      << output;
}

std::string userKey(const Identity& identity) {
  // The key is Base64 text of the identity's public key.
  return quarn::io::Base64Util::encode(identity.publicKey);
}

std::string singleRuleAcls(const std::string& key, const std::string& host, std::uint16_t port) {
  // No escaping is done, so `key` and `host` must not contain quotes. For key K, host h and port
  // 80, this gives {"company":{"rules":{"web":{"host":"h","port":[80]}},"access":{"K":["web"]}}}.
  return R"({"company":{"rules":{"web":{"host":")" + host + R"(","port":[)" +
         std::to_string(port) + R"(]}},"access":{")" + key + R"(":["web"]}}})";
}

// The TLS context trusts only the portal's TLS certificate. The factory signs with the gateway's
// key pair and checks replies against the portal's signing public key.
PortalLink::PortalLink(const PortalIdentities& identities, const std::string& portalURL,
                       std::uint32_t readWriteTimeout)
    : context(quarn::secureio::testing::makeContext({identities.portalTls.certificate})),
      io(quarn::io::IOContextFactory::createIOContext(4, 0)),
      client(quarn::secureio::HTTPClientTaskManager::createHTTPClientContext(2)),
      factory(std::make_shared<zrb::io::KVRHTTPFactory>(
          quarn::io::proto::HTTPFactory::parseURL(portalURL), identities.gateway.token->getKeyPair(),
          identities.portalSigning.certificate->getPublicKey(), zrb::io::getVersionString())),
      configuration(std::make_shared<core::KVRHTTPConfiguration>(context, io, client, factory,
                                                                 readWriteTimeout)) {}

}  // namespace zrb::core::testing
