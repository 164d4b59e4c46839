#pragma once
// The TLS settings of a security context, and which token it presents to which host. They live
// in the context's memory (SecurityContextSettings) for the life of the process. Stateless
// itself; any thread. A null context raises IllegalArgumentException.

#include <memory>
#include <string>

#include "quarn/core/ISecurityContext.h"
#include "quarn/core/IToken.h"
#include "quarn/secureio/TLSConfiguration.h"

namespace quarn::secureio {

class TLSConfigurationManager {
 public:
  using ContextPtr = std::shared_ptr<core::ISecurityContext>;

  // A copy of the context's TLS settings; changing it changes nothing until it is stored back.
  static std::shared_ptr<TLSConfiguration> getTLSConfigurationForContext(const ContextPtr& context);
  // Raises IllegalArgumentException for a null configuration.
  static void setTLSConfigurationForContext(const ContextPtr& context,
                                            const std::shared_ptr<TLSConfiguration>& configuration);

  // TLS connections of the context to `host` present the token with this fingerprint
  // (ITokenStore::kFingerprintAlgorithm) from the context's token store. Host names compare
  // without regard to ASCII case and one trailing dot. A later call for the same host replaces
  // the binding.
  static void setTokenFingerprintForHost(const ContextPtr& context, const std::string& fingerprint,
                                         const std::string& host);
  // TLS connections of the context to `host` present `token`, which the binding holds in memory:
  // nothing is written to the context's token store. Raises IllegalArgumentException for a null
  // token or an empty host.
  static void setTokenForHost(const ContextPtr& context, const std::shared_ptr<core::IToken>& token,
                              const std::string& host);
  // The bound fingerprint, or the empty text.
  static std::string getTokenFingerprintForHost(const ContextPtr& context, const std::string& host);
  // The bound token: the one held by the binding, else the one of that fingerprint from the
  // token store, unlocked; null when no token is bound to the host. Raises TokenException when
  // a bound fingerprint names no token held or stored.
  static std::shared_ptr<core::IToken> getTokenForHost(const ContextPtr& context,
                                                       const std::string& host);
};

}  // namespace quarn::secureio
