#pragma once
// Shared pieces of the HTTP client tests: the Python HTTPS server (tests/tools/https-server) on
// 127.0.0.2 with a certificate made at test start, a security context that trusts it, and a
// delegate that records what a task tells it.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quarn/core/ISecurityContext.h"
#include "quarn/secureio/http/IHTTPClientDelegate.h"
#include "quarn/secureio/tls/TlsTestSupport.h"

namespace quarn::secureio::testing {

// Loopback address of the servers the client reaches (the gateway refuses its own 127.0.0.1).
inline constexpr const char* kServerAddress = "127.0.0.2";

// The Python HTTPS server as a child process; stopped when destroyed.
class PythonHttpsServer {
 public:
  // With `clientCA` (a PEM file), the server demands a client certificate issued by it.
  PythonHttpsServer(const Identity& identity, const std::string& address = kServerAddress,
                    const std::string& clientCA = "");
  std::uint16_t port() const { return port_; }
  // "https://127.0.0.2:<port><path>"
  std::string url(const std::string& path) const;

 private:
  std::string address_;
  std::unique_ptr<ChildProcess> process_;
  std::uint16_t port_ = 0;
};

// A volatile security context, open, trusting `roots`.
std::shared_ptr<core::ISecurityContext> makeContext(
    const std::vector<std::shared_ptr<core::ICertificate>>& roots);

// Records every event; the body pieces are appended to the response as the program's delegate
// does. Proxy answers come from the configured credentials (empty user: cancel).
class RecordingDelegate : public IHTTPClientDelegate {
 public:
  RecordingDelegate(std::string proxyUser = "", std::string proxyPassword = "");

  void requestAborted(const RequestPtr& request, const ResponsePtr& response,
                      const std::string& error) override;
  void bodyDataReceived(const ResponsePtr& response, base::BytesView bytes) override;
  HTTPAuthenticationResponse authenticationRequested(
      const HTTPAuthenticationChallenge& challenge) override;
  HTTPAuthenticationResponse proxyAuthenticationRequested(
      const HTTPAuthenticationChallenge& challenge) override;
  void proxyTunnelEstablished(const RequestPtr& request) override;
  void connected(const RequestPtr& request) override;

  std::vector<std::string> abortErrors() const;
  std::size_t bodyPieces() const;
  std::size_t serverChallenges() const;
  std::vector<HTTPAuthenticationChallenge> proxyChallenges() const;
  std::size_t tunnels() const;
  // New connections made (a reused one is not counted).
  std::size_t connections() const;

 private:
  const std::string proxyUser_;
  const std::string proxyPassword_;
  mutable std::mutex mutex_;
  std::vector<std::string> abortErrors_;
  std::size_t bodyPieces_ = 0;
  std::size_t serverChallenges_ = 0;
  std::vector<HTTPAuthenticationChallenge> proxyChallenges_;
  std::size_t tunnels_ = 0;
  std::size_t connections_ = 0;
};

// The body as text.
std::string bodyText(const base::SecureBytes& body);
// The bytes the Python server's /pieces and /chunked paths send.
std::string patternText(std::size_t size);

}  // namespace quarn::secureio::testing
