#pragma once
// A gateway's working directory as an administrator sets it up for zrb-gatewayd: the gateway
// token (PKCS#12, with a certificate for 127.0.0.1 made by openssl), trusted roots, the portal's
// key, the configuration file and ACL files written as text, echo targets on 127.0.0.2, and
// test clients for three users (0 and 1 may be listed in an ACL; 2 never is). With the
// identities of a fake portal, the gateway is the one that portal knows, trusts the portal's TLS
// certificate and verifies with the portal's signing key (writeConfig then names the portal's
// URL); without, the portal is never reached. The echo checks are the in-process gateway tests'
// (GatewayTestSupport.h).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DaemonProcess.h"
#include "GatewayTestSupport.h"
#include "PortalTestSupport.h"
#include "TestClient.h"
#include "quarn/io/TestDirectory.h"
#include "quarn/io/net/IAsyncSocketServer.h"
#include "quarn/io/net/IIOContext.h"
#include "quarn/secureio/tls/TlsTestSupport.h"

namespace zrb::core::testing {

inline constexpr const char* kTargetHost = "127.0.0.2";
inline constexpr const char* kStoragePassword = "storage-password-1";
inline constexpr const char* kTokenPassword = "token-password-1";
inline constexpr const char* kConfigFile = "zrb-server-config.json";

// A free TCP port whose successor is free too (the portal-facing endpoint's port), on every
// interface as the daemon listens, below the range of ephemeral ports.
std::uint16_t freePortPair();

class DaemonSite {
 public:
  explicit DaemonSite(const PortalIdentities* portal = nullptr);
  ~DaemonSite();

  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string storagePath() const { return dir_.file("data"); }
  std::uint16_t port() const { return port_; }
  std::uint16_t echoPort(std::size_t n) const { return echoTargets_.at(n)->getPort(); }
  const quarn::secureio::testing::Identity& user(std::size_t n) const { return users_.at(n); }
  const quarn::secureio::testing::Identity& gatewayIdentity() const { return gateway_; }

  // Writes the configuration file; `extra` members ("name": value JSON text) are added to, or
  // replace, the defaults.
  void writeConfig(const std::map<std::string, std::string>& extra = {}) const;
  // Writes an ACL file (the portal's response form) granting each listed user the given echo
  // targets; returns its path.
  std::string writeACL(
      const std::string& name,
      const std::vector<std::pair<std::size_t, std::vector<std::size_t>>>& grants) const;

  // Starts the daemon on the configuration file (and the ACL file when given) with targets on
  // 127.0.0.2 reachable, the signals given blocked, and the open-file limit given (0: this
  // process's).
  std::unique_ptr<DaemonProcess> start(const std::vector<std::string>& options = {},
                                       const std::string& aclFile = "",
                                       const std::vector<int>& blockedSignals = {},
                                       std::uint64_t openFileLimit = 0) const;

  std::unique_ptr<testclient::TestClient> connect(std::size_t user) const;
  // Connects user 0, expects `size` bytes echoed by the first echo target through the gateway,
  // and disconnects.
  void expectServed(std::size_t size, unsigned seed) const;

  std::string target(std::size_t echo) const {
    return std::string(kTargetHost) + ":" + std::to_string(echoPort(echo));
  }

 private:
  quarn::io::testing::TestDirectory dir_;
  quarn::secureio::testing::TempDir keys_;
  quarn::secureio::testing::Identity gateway_;
  std::vector<quarn::secureio::testing::Identity> users_;
  std::uint16_t port_;
  std::shared_ptr<quarn::io::IIOContext> targetContext_;
  std::shared_ptr<quarn::io::IIOContext> clientContext_;
  std::vector<std::shared_ptr<quarn::io::IAsyncSocketServer>> echoTargets_;
};

// SIGUSR1, then exit status 0.
void stopDaemon(DaemonProcess& daemon);

// The descriptors the process holds now.
std::size_t descriptorCount(pid_t pid);
// Sets the process's open-file limit (soft and hard) to the descriptors it holds now and `spare`
// more; false when prlimit fails.
bool limitOpenFilesToSpare(pid_t pid, std::size_t spare);

}  // namespace zrb::core::testing
