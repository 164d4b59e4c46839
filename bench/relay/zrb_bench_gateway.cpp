// zrb_bench_gateway: the gateway's real client connection handler (admission by key, the
// multiplexed exchange "zrb", the extension handler with its access decision and target relay)
// on a socket server, for the relay benchmark (bench/relay/run.sh). Every allowed key is a user
// whose rule allows every target; the gateway's own addresses stay prohibited, except the target
// address given, where the benchmark's targets listen.
//
//   zrb_bench_gateway --key KEY.pem --cert CERT.pem --allowed-keys KEYS.pem
//                     [--extra-allowed-keys N] [--threads 1] [--listen 127.0.0.1] [--port 0]
//                     [--target-address 127.0.0.2]
//
// --extra-allowed-keys N adds N users with freshly generated keys that no client holds, so that
// admission is measured against an ACL as large as a gateway's. Prints "LISTEN <address> <port>"
// once listening (after the ACL is built), then runs until SIGTERM or SIGINT. Logs warnings and
// errors only (per-connection access lines would measure the terminal). Exit status 0 after an
// orderly stop, 2 for a usage error, 1 for any other failure. Only for loopback benchmarks.

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "FillerKeys.h"
#include "PemIdentity.h"
#include "StopSignals.h"
#include "gateway/admission/ZRBClientConnectionHandlerVYT.h"
#include "gateway/extension/ProhibitedAddressManager.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/core/PasswordPolicy.h"
#include "quarn/io/RandomUtil.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/io/net/SocketFactory.h"
#include "quarn/logging/Logger.h"
#include "quarn/secureio/CorvathAccessRule.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "shared/acl/ACL.h"
#include "shared/acl/ACLKeyRules.h"
#include "shared/acl/CompanyACL.h"

namespace {

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "zrb_bench_gateway: " << problem << "\n"
            << "usage: zrb_bench_gateway --key KEY.pem --cert CERT.pem --allowed-keys KEYS.pem "
               "[--extra-allowed-keys N] [--threads N] [--listen ADDRESS] [--port N] "
               "[--target-address ADDRESS]\n";
  std::exit(2);
}

unsigned long number(const std::string& text, const std::string& option, unsigned long max) {
  try {
    std::size_t used = 0;
    const unsigned long value = std::stoul(text, &used);
    if (used == text.size() && value <= max) return value;
  } catch (const std::exception&) {
  }
  usage("bad number for " + option + ": " + text);
}

// One company; every key is a user whose one rule allows every host and port.
// The load client's one user holds every idle channel of the memory measurement (thousands, on
// many sessions), as HAProxy's connections beside it are not capped either.
zrb::core::TargetConnectionLimit::Limits unlimitedTargets() {
  zrb::core::TargetConnectionLimit::Limits limits;
  limits.maximumPerUser = limits.maximumTotal = std::size_t{1} << 20;
  return limits;
}

// The same user holds every idle session of the memory measurement (hundreds), past the cap
// of 32 live client connections per user that a gateway with its defaults sets.
zrb::core::LiveConnectionLimit::Limits unlimitedClients() {
  zrb::core::LiveConnectionLimit::Limits limits;
  limits.maximumPerKey = limits.maximumTotal = std::size_t{1} << 20;
  return limits;
}

std::shared_ptr<zrb::acl::IACL> makeACL(const std::vector<std::vector<unsigned char>>& keys) {
  zrb::acl::RuleMap rules;
  rules["any"] = quarn::secureio::CorvathAccessRule::createCorvathAccessRule("*", {0});
  zrb::acl::AccessList accessList;
  accessList.reserve(keys.size());
  for (const auto& encoding : keys) {
    accessList.push_back(std::make_shared<zrb::acl::ACLKeyRules>(
        quarn::core::KeyFactory::parseAsymmetricPublicKeyWithoutValidityCheck(encoding),
        std::vector<std::string>{"any"}));
  }
  zrb::acl::ACLAccessMap map;
  map["bench"] = std::make_shared<zrb::acl::CompanyACL>(rules, accessList);
  return std::make_shared<zrb::acl::ACL>(map);
}

}  // namespace

int main(int argc, char** argv) {
  std::string keyPath, certificatePath, allowedKeysPath;
  std::string listen = "127.0.0.1", targetAddress = "127.0.0.2";
  unsigned long threads = 1, port = 0, extraKeys = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) usage(option + " needs a value");
    const std::string value = argv[++i];
    if (option == "--key") {
      keyPath = value;
    } else if (option == "--cert") {
      certificatePath = value;
    } else if (option == "--allowed-keys") {
      allowedKeysPath = value;
    } else if (option == "--extra-allowed-keys") {
      extraKeys = number(value, option, 1000000);
    } else if (option == "--threads") {
      threads = number(value, option, 64);
      if (threads == 0) usage("threads must be 1 to 64");
    } else if (option == "--listen") {
      listen = value;
    } else if (option == "--port") {
      port = number(value, option, 65535);
    } else if (option == "--target-address") {
      targetAddress = value;
    } else {
      usage("unknown option " + option);
    }
  }
  if (keyPath.empty() || certificatePath.empty() || allowedKeysPath.empty()) {
    usage("--key, --cert and --allowed-keys are required");
  }

  zrb::testpeer::blockStopSignals();

  try {
    quarn::logging::Logger::setLogThreshold(quarn::logging::Logger::kWarning);
    auto keys = zrb::testpeer::readAllowedKeyEncodings(allowedKeysPath);
    if (extraKeys > 0) {
      auto extra = zrb::testpeer::generateFillerKeyEncodings(extraKeys);
      keys.insert(keys.end(), extra.begin(), extra.end());
      std::cerr << "zrb_bench_gateway: " << keys.size() << " users\n";
    }
    auto context =
        quarn::io::IOContextFactory::createIOContext(static_cast<std::uint8_t>(threads), 0);
    zrb::core::ProhibitedAddressManager::Options prohibitedOptions;
    prohibitedOptions.reachableLoopbackAddresses = {targetAddress};
    auto prohibited = std::make_shared<zrb::core::ProhibitedAddressManager>(
        context, std::vector<std::string>{"127.0.0.1", "::1"}, prohibitedOptions);
    auto handler = std::make_shared<zrb::core::vyt::ZRBClientConnectionHandlerVYT>(
        quarn::secureio::SecurityContextFactory::createVolatileSecurityContext(
            quarn::io::RandomUtil::generateRandomBytes(32), quarn::core::PasswordPolicy(0)),
        context, zrb::testpeer::loadPemToken(keyPath, certificatePath), makeACL(keys), prohibited,
        nullptr, unlimitedTargets());
    handler->setClientConnectionLimits(unlimitedClients());
    auto server = quarn::io::SocketFactory::createAsyncSocketServer(
        context, handler, {listen}, static_cast<std::uint16_t>(port),
        quarn::io::SocketOptions().setEnableTcpNoDelay(quarn::io::SocketOptions::kEnabled));
    server->start();
    std::cout << "LISTEN " << listen << " " << server->getPort() << std::endl;
    zrb::testpeer::waitForStopSignal();
    server->stop();
    context->stop();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "zrb_bench_gateway: " << e.what() << "\n";
    return 1;
  }
}
