#pragma once
// A proxy spoken to over TLS, made of real parts: Debian's stunnel4 terminating TLS on
// kTlsProxyAddress with a certificate made at test start (for that address), in front of
// tinyproxy (Tinyproxy.h) with Basic authentication (kProxyUser, kProxyPassword). stunnel's log
// tells whether a connection got through the proxy's TLS to tinyproxy (Stunnel.h). Make one only
// where missingTlsProxyPeer() is empty; both stop when it is destroyed.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "quarn/secureio/http/Tinyproxy.h"
#include "quarn/secureio/tls/Stunnel.h"
#include "quarn/secureio/tls/TlsTestSupport.h"

namespace quarn::secureio::testing {

inline constexpr const char* kTlsProxyAddress = "127.0.0.4";

// The first program this proxy needs that is not installed; empty when all are.
inline std::string missingTlsProxyPeer() {
  if (!tinyproxyInstalled()) return "tinyproxy";
  if (!stunnelInstalled()) return "stunnel4";
  if (std::system("command -v curl >/dev/null 2>&1") != 0) return "curl";
  return "";
}

class TlsProxy {
 public:
  // Keys and configurations go to `dir`.
  explicit TlsProxy(const TempDir& dir)
      : identity_(
            makeIdentity(dir, "tls-proxy", "prime256v1", std::string("IP:") + kTlsProxyAddress)),
        tinyproxy_(dir.file("tinyproxy-behind-tls.conf")),
        stunnel_(dir, identity_, kTlsProxyAddress, kProxyAddress, tinyproxy_.port()) {}

  std::uint16_t port() const { return stunnel_.port(); }
  std::string url() const {
    return "https://" + std::string(kTlsProxyAddress) + ":" + std::to_string(port());
  }
  const Identity& identity() const { return identity_; }

  // What stunnel logged about the next connection that ended (see Stunnel).
  std::optional<StunnelConnection> nextConnection() { return stunnel_.nextConnection(); }

  // curl, an independent client, through this proxy to `url` (a server whose certificate is
  // `serverCertificate`), trusting the proxy's certificate: the server's HTTP status, 0 when
  // no answer came through.
  int curlStatus(const std::string& url, const std::string& serverCertificate,
                 const std::string& password = kProxyPassword) const {
    std::string output;
    runProgram({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "30",
                "--proxy", this->url(), "--proxy-cacert", identity_.certificatePath, "--proxy-user",
                std::string(kProxyUser) + ":" + password, "--cacert", serverCertificate, url},
               &output);
    try {
      return std::stoi(output.substr(0, 3));
    } catch (const std::exception&) {
      return 0;
    }
  }

 private:
  Identity identity_;
  Tinyproxy tinyproxy_;
  Stunnel stunnel_;
};

}  // namespace quarn::secureio::testing
