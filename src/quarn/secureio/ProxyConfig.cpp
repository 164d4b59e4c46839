/*
 * Checks host and port, then builds the immutable proxy record; the exception list and the context
 * are accepted as given, without checks.
 */
#include "quarn/secureio/ProxyConfig.h"

#include <utility>

#include "quarn/exception/Exceptions.h"

namespace quarn::secureio {

std::shared_ptr<ProxyConfig> ProxyConfig::createProxyConfig(
    const std::shared_ptr<core::ISecurityContext>& context, const std::string& host,
    std::uint16_t port, const std::vector<std::string>& exceptions, bool useTLS) {
  if (host.empty()) throw exception::IllegalArgumentException("Proxy host cannot be empty");
  if (port == 0) throw exception::IllegalArgumentException("Proxy port cannot be 0");
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<ProxyConfig>(new ProxyConfig(context, host, port, exceptions, useTLS));
}

// Parameters are taken by value and moved into the const members, so each string and vector is
// copied once, at the call.
ProxyConfig::ProxyConfig(std::shared_ptr<core::ISecurityContext> context, std::string host,
                         std::uint16_t port, std::vector<std::string> exceptions, bool useTLS)
    : context_(std::move(context)),
      host_(std::move(host)),
      port_(port),
      exceptions_(std::move(exceptions)),
      useTLS_(useTLS) {}

}  // namespace quarn::secureio
