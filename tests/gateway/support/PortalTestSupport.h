#pragma once
// Shared pieces of the portal link tests: the fake portal (tests/tools/jws/portal.mjs, Node's
// https with the pinned jose, none of our HTTP or signing code) on 127.0.0.2, the identities it
// and the gateway use, the portal link as the daemon builds it, and requests sent to the
// gateway's endpoint by the fake portal or by curl.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateway/portal/KVRHTTPConfiguration.h"
#include "quarn/secureio/http/IHTTPClientContext.h"
#include "quarn/secureio/tls/TlsTestSupport.h"

namespace zrb::core::testing {

using quarn::secureio::testing::ChildProcess;
using quarn::secureio::testing::Identity;
using quarn::secureio::testing::TempDir;

// The identities of one test: the portal's TLS server, the portal's signing key, the gateway's
// token (which signs the ACL requests and serves the portal endpoint), another key that is not
// the portal's.
struct PortalIdentities {
  explicit PortalIdentities(const TempDir& dir);
  Identity portalTls;
  Identity portalSigning;
  Identity gateway;
  Identity stranger;
};

// The fake portal serving on 127.0.0.2; stopped when destroyed.
class FakePortal {
 public:
  FakePortal(const TempDir& dir, const PortalIdentities& identities);
  ~FakePortal();

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.2:<port>/"
  std::string url() const;
  // How the following ACL requests are answered (see portal.mjs "answer").
  void answer(const std::string& behaviour);
  // Answers the requests held so far ("noAnswer") as the following ones would be.
  void release();
  // The ACL answers so far and the milliseconds the portal spent on them (see "stats").
  std::pair<std::size_t, double> stats();
  // The payload of the next ACL request that reached the portal, or nothing within `timeout`.
  std::optional<std::string> nextACLRequest(std::chrono::milliseconds timeout);

 private:
  // Sends one command line and waits for its acknowledgement.
  void command(const std::string& line);

  std::unique_ptr<ChildProcess> process_;
  std::uint16_t port_ = 0;
};

// What the gateway answered to one request sent to its portal endpoint.
struct EndpointAnswer {
  int status = 0;            // 0: no answer (the connection closed)
  std::string verified;      // the payload of an answer signed with the gateway key
  std::string body;          // the raw body of an answer that is not
  std::string closed;        // why the connection ended without an answer
};

struct SendOptions {
  std::string document = R"({"triggerRequest":{"version":3}})";
  std::string contentType = "application/json";
  std::int64_t sigtOffsetMs = 0;
  bool signWithStranger = false;
  std::string saveEnvelope;  // file to keep the sent envelope in
  std::string bodyFile;      // send these bytes unsigned instead
};

// Sends one request from the fake portal to the gateway's endpoint at 127.0.0.1:`port`.
EndpointAnswer sendToGateway(const TempDir& dir, const PortalIdentities& identities,
                             std::uint16_t port, const SendOptions& options);
// Writes the envelope in `from` with its signature re-encoded (s -> n - s) to `to`.
void malleate(const std::string& from, const std::string& to);

// The Base64 text of the identity's public key, as the ACL documents name a user.
std::string userKey(const Identity& identity);
// {"company":{"rules":{"web":{"host":<host>,"port":[<port>]}},"access":{<key>:["web"]}}}
std::string singleRuleAcls(const std::string& key, const std::string& host, std::uint16_t port);

// The portal link as the daemon builds it, towards `portalURL`.
struct PortalLink {
  PortalLink(const PortalIdentities& identities, const std::string& portalURL,
             std::uint32_t readWriteTimeout = 20000);
  std::shared_ptr<quarn::core::ISecurityContext> context;
  std::shared_ptr<quarn::io::IIOContext> io;
  std::shared_ptr<quarn::secureio::IHTTPClientContext> client;
  std::shared_ptr<zrb::io::KVRHTTPFactory> factory;
  std::shared_ptr<core::KVRHTTPConfiguration> configuration;
};

}  // namespace zrb::core::testing
