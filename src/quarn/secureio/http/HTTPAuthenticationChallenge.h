#pragma once
// A request for credentials: a server's 401 (WWW-Authenticate) or a proxy's 407
// (Proxy-Authenticate) answer, as the client task hands it to its delegate. Plain value.

#include <cstdint>
#include <string>

namespace quarn::secureio {

class HTTPAuthenticationChallenge {
 public:
  HTTPAuthenticationChallenge(bool proxy, std::string host, std::uint16_t port,
                              std::string header);

  // True for a proxy's challenge.
  bool isProxy() const { return proxy_; }
  // Who asks: the proxy's or the server's host and port.
  const std::string& getHost() const { return host_; }
  std::uint16_t getPort() const { return port_; }
  // The scheme ("Basic") and realm of the first challenge in the header; empty when absent.
  const std::string& getScheme() const { return scheme_; }
  const std::string& getRealm() const { return realm_; }

 private:
  bool proxy_;
  std::string host_;
  std::uint16_t port_;
  std::string scheme_;
  std::string realm_;
};

}  // namespace quarn::secureio
