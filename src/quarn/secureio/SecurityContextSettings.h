#pragma once
// What a security context holds in memory for the life of the process: the trusted root
// certificates, the TLS settings, the HTTP proxy and the host-to-token bindings. Nothing of it
// is written to the storage; a program sets it again at each start.
//
// Owned by its security context (ISecurityContext::getContextSettings) and reached through the
// managers (TrustEvaluatorFactory, TLSConfigurationManager, ProxyConfigurationManager).
// Thread-safe: every value is replaced as a whole under the mutex, and readers get their own
// copy or a shared pointer to an immutable value.
//
// Layers above keep per-context state of their own here as attachments (the TLS layer keeps
// its built TLS contexts), so that such state lives and dies with its security context instead
// of in process-wide caches, and this library needs to know nothing of those layers.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "quarn/core/ICertificate.h"
#include "quarn/core/IToken.h"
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
  // Binds `token` itself to `host`: it is kept here, in memory, and never written to the token
  // store. Raises IllegalArgumentException for a null token or an empty host.
  void setTokenForHost(const std::shared_ptr<core::IToken>& token, std::string_view host);
  // The token bound to `host` by setTokenForHost, as long as that binding stands; else null.
  std::shared_ptr<core::IToken> getHeldTokenForHost(std::string_view host) const;

  // The context's one object of type `T`, made with `T()` on first use and kept until the
  // settings end. The default construction runs under the settings' mutex, so it must be cheap
  // and must not call back into these settings. `T` guards its own state: every thread that
  // asks shares the same object.
  template <class T>
  std::shared_ptr<T> getAttachment() {
    std::lock_guard lock(mutex_);
    std::shared_ptr<void>& slot = attachments_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return std::static_pointer_cast<T>(slot);
  }

  // The object of type `T` when one was made, else null; makes none.
  template <class T>
  std::shared_ptr<T> findAttachment() const {
    std::lock_guard lock(mutex_);
    const auto found = attachments_.find(std::type_index(typeid(T)));
    return found == attachments_.end() ? nullptr : std::static_pointer_cast<T>(found->second);
  }

 private:
  static std::string hostKey(std::string_view host);

  mutable std::mutex mutex_;
  // Guarded by mutex_. Shared as immutable values so that readers keep a consistent list while
  // a writer replaces it.
  std::shared_ptr<const CertificateList> trustedRoots_;
  TLSConfiguration tlsConfiguration_;
  std::shared_ptr<ProxyConfig> proxy_;
  std::map<std::string, std::string, std::less<>> tokenFingerprintByHost_;
  // Tokens bound as objects, by fingerprint; a host's binding names one of them or a token of
  // the store.
  std::map<std::string, std::shared_ptr<core::IToken>, std::less<>> heldTokenByFingerprint_;
  // Guarded by mutex_ (the slots, not the objects in them). Keyed by type, so that each slot
  // holds exactly the type its key names and the casts above are sound; shared because callers
  // keep using an attachment after the lock is released.
  std::unordered_map<std::type_index, std::shared_ptr<void>> attachments_;
};

}  // namespace quarn::secureio
