#pragma once
// The fake pairing service and portal (tests/tools/provisioning-services/services.py, Python's
// http.server and ssl with openssl doing every signature) as a child process on 127.0.0.2, with
// its TLS certificate and both signing keys made by openssl at test start, the requests it
// recorded, and the pairing-service configuration file that points the configurator at it.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "quarn/secureio/tls/TlsTestSupport.h"
#include "support/ProgramRun.h"

namespace zrb::configurator::testing {

using quarn::secureio::testing::ChildProcess;

inline constexpr const char* kServiceAddress = "127.0.0.2";

// Runs a command to its end; its standard output, or a failure of the test.
inline std::string commandOutput(const std::vector<std::string>& argv, const std::string& cwd,
                                 int expectedExit = 0) {
  const auto result = zrb::testing::runProgram(
      argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()), cwd);
  EXPECT_EQ(result.exitCode, expectedExit) << argv.front() << " " << argv[1] << ": " << result.err;
  return result.out;
}

// Keys and the TLS certificate of the fake services; made once per test program.
struct ServiceKeys {
  quarn::io::testing::TestDirectory dir;
  std::string tlsKey = dir.file("tls.key");
  std::string tlsCertificate = dir.file("tls.crt");
  std::string pairingKey = dir.file("pairing.key");
  std::string portalKey = dir.file("portal.key");
  std::string pairingPublicKeyBase64;
  std::string portalPublicKeyPEM;

  static const ServiceKeys& get() {
    static const ServiceKeys keys;
    return keys;
  }

 private:
  ServiceKeys() {
    commandOutput({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", tlsKey, "-out",
                   tlsCertificate, "-days", "2", "-subj", "/CN=provisioning services", "-addext",
                   std::string("subjectAltName=IP:") + kServiceAddress},
                  dir.path());
    for (const std::string& key : {pairingKey, portalKey}) {
      commandOutput({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                     "ec_paramgen_curve:P-256", "-out", key},
                    dir.path());
    }
    const std::string der = dir.file("pairing.der");
    commandOutput({"openssl", "pkey", "-in", pairingKey, "-pubout", "-outform", "DER", "-out", der},
                  dir.path());
    pairingPublicKeyBase64 = commandOutput({"openssl", "base64", "-A", "-in", der}, dir.path());
    portalPublicKeyPEM =
        commandOutput({"openssl", "pkey", "-in", portalKey, "-pubout"}, dir.path());
  }
};

struct ServiceModes {
  std::string pairing = "ok";
  std::string config = "ok";
  int portAnswer = 8443;
  std::string portalPath = "/kvr";
  // Another portal for the pairing answer to name instead of this one, and the file that then
  // receives the paired gateway's public key (PEM) for that portal; empty: neither.
  std::string portalUrl;
  std::string gatewayKeyOut;
};

class ProvisioningServices {
 public:
  explicit ProvisioningServices(const ServiceModes& modes = {}) {
    const ServiceKeys& keys = ServiceKeys::get();
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "python3",
        std::string(ZRB_SOURCE_DIR) + "/tests/tools/provisioning-services/services.py",
        "--cert",
        keys.tlsCertificate,
        "--key",
        keys.tlsKey,
        "--pairing-key",
        keys.pairingKey,
        "--portal-key",
        keys.portalKey,
        "--record",
        dir_.file("requests.jsonl"),
        "--work",
        dir_.path(),
        "--address",
        kServiceAddress,
        "--portal-path",
        modes.portalPath,
        "--pairing-mode",
        modes.pairing,
        "--config-mode",
        modes.config,
        "--port-answer",
        std::to_string(modes.portAnswer),
        "--portal-url",
        modes.portalUrl,
        "--gateway-key-out",
        modes.gatewayKeyOut});
    if (const auto line = process_->readLine(); line && line->starts_with("READY ")) {
      port_ = static_cast<std::uint16_t>(std::stoul(line->substr(6)));
    } else {
      ADD_FAILURE() << "the fake provisioning services did not start";
    }
    jrvPath_ = dir_.file("jrv.json");
    std::ofstream(jrvPath_)
        << "// the fake pairing service\n{\"jrvConfiguration\": {\"version\": 1, "
        << "\"url\": \"" << pairingUrl() << "\", \"publicKey\": \"" << keys.pairingPublicKeyBase64
        << "\"}}";
  }
  ~ProvisioningServices() {
    if (process_) {
      process_->closeInput();
      process_->wait();
    }
  }

  std::string pairingUrl() const {
    return "https://" + std::string(kServiceAddress) + ":" + std::to_string(port_) +
           "/service/corvath/v1/pairing";
  }
  // The pairing-service configuration file naming this service.
  const std::string& jrvPath() const { return jrvPath_; }

  // The recorded requests, in order.
  std::vector<boost::json::value> requests() const {
    std::vector<boost::json::value> result;
    std::ifstream in(dir_.file("requests.jsonl"));
    for (std::string line; std::getline(in, line);) result.push_back(boost::json::parse(line));
    return result;
  }

 private:
  quarn::io::testing::TestDirectory dir_;
  std::unique_ptr<ChildProcess> process_;
  std::uint16_t port_ = 0;
  std::string jrvPath_;
};

}  // namespace zrb::configurator::testing
