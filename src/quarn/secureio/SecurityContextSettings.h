#pragma once
// What a security context holds in memory for the life of the process: the trusted root
// certificates, the TLS settings, the HTTP proxy and the host-to-token bindings. Nothing of it
// is written to the storage; a program sets it again at each start.
//
// Owned by its security context (ISecurityContext::getContextSettings) and reached through the
// managers (TrustEvaluatorFactory, TLSConfigurationManager, ProxyConfigurationManager).
// Thread-safe: every value is replaced as a whole under the mutex, and readers get their own
// copy or a shared pointer to an immutable value.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/ICertificate.h"
#include "quarn/secureio/ProxyConfig.h"
#include "quarn/secureio/TLSConfiguration.h"

namespace quarn::secureio {

class SecurityContextSettings {
 public:
  using CertificateList = std::vector<std::shared_ptr<core::ICertificate>>;

  SecurityContextSettings();
  SecurityContextSettings(const SecurityContextSettings&) = delete;
  SecurityContextSettings& operator=(const SecurityContextSettings&) = delete;

  // Never null; empty until set.
  std::shared_ptr<const CertificateList> getTrustedRoots() const;
  // Raises IllegalArgumentException for a null element.
  void setTrustedRoots(CertificateList roots);

  TLSConfiguration getTLSConfiguration() const;
  void setTLSConfiguration(const TLSConfiguration& configuration);

  // Null when outgoing connections go directly.
  std::shared_ptr<ProxyConfig> getProxyConfiguration() const;
  // Null removes the proxy.
  void setProxyConfiguration(std::shared_ptr<ProxyConfig> proxy);

  // The fingerprint of the token presented to `host`, or the empty text when none is bound.
  // Host names are compared without regard to ASCII case and one trailing dot.
  std::string getTokenFingerprintForHost(std::string_view host) const;
  // Raises IllegalArgumentException for an empty fingerprint or host.
  void setTokenFingerprintForHost(const std::string& fingerprint, std::string_view host);

 private:
  static std::string hostKey(std::string_view host);

  mutable std::mutex mutex_;
  // Guarded by mutex_. Shared as immutable values so that readers keep a consistent list while
  // a writer replaces it.
  std::shared_ptr<const CertificateList> trustedRoots_;
  TLSConfiguration tlsConfiguration_;
  std::shared_ptr<ProxyConfig> proxy_;
  std::map<std::string, std::string, std::less<>> tokenFingerprintByHost_;
};

}  // namespace quarn::secureio
