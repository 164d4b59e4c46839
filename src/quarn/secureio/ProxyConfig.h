#pragma once
// The HTTP proxy that outgoing HTTPS connections of a security context go through: host, port,
// the hosts reached directly (exceptions) and whether the proxy itself is spoken to over TLS.
// Immutable after creation and shared as a shared pointer; any thread may read it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarn::core {
class ISecurityContext;
}  // namespace quarn::core

namespace quarn::secureio {

class ProxyConfig {
 public:
  // `context` is the security context the proxy belongs to, or null for a proxy that is not yet
  // bound to one (it is installed later through the proxy configuration manager). Raises
  // quarn::exception::IllegalArgumentException for an empty host or port 0.
  static std::shared_ptr<ProxyConfig> createProxyConfig(
      const std::shared_ptr<core::ISecurityContext>& context, const std::string& host,
      std::uint16_t port, const std::vector<std::string>& exceptions, bool useTLS);

  const std::string& getProxyHost() const { return host_; }
  std::uint16_t getProxyPort() const { return port_; }
  // Hosts that are reached without the proxy, in the order given.
  const std::vector<std::string>& getExceptions() const { return exceptions_; }
  bool getUseTLS() const { return useTLS_; }
  // May be null (see createProxyConfig).
  const std::shared_ptr<core::ISecurityContext>& getSecurityContext() const { return context_; }

 private:
  ProxyConfig(std::shared_ptr<core::ISecurityContext> context, std::string host, std::uint16_t port,
              std::vector<std::string> exceptions, bool useTLS);

  // Shared because the context outlives any one proxy configuration made for it.
  const std::shared_ptr<core::ISecurityContext> context_;
  const std::string host_;
  const std::uint16_t port_;
  const std::vector<std::string> exceptions_;
  const bool useTLS_;
};

}  // namespace quarn::secureio
