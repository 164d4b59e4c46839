/*
 * Static front end over a context's SecurityContextSettings. Each call resolves the settings
 * through detail::settingsOf, which raises for a null context, and then forwards the call. TLS
 * settings cross the boundary by value: they are copied into a new shared_ptr on the way out and
 * copied back in on the way in. Token lookup combines both binding kinds, checking held tokens
 * first and the token store second.
 */
#include "quarn/secureio/TLSConfigurationManager.h"

#include "quarn/secureio/ContextArgument.h"

namespace quarn::secureio {

std::shared_ptr<TLSConfiguration> TLSConfigurationManager::getTLSConfigurationForContext(
    const ContextPtr& context) {
  // A new object on every call, so a caller editing it never touches the stored settings.
  return std::make_shared<TLSConfiguration>(detail::settingsOf(context).getTLSConfiguration());
}

void TLSConfigurationManager::setTLSConfigurationForContext(
    const ContextPtr& context, const std::shared_ptr<TLSConfiguration>& configuration) {
  auto& settings = detail::settingsOf(context);
  // settingsOf runs first, so a null context is reported before a null configuration.
  if (!configuration) throw exception::IllegalArgumentException("TLS configuration is null");
  settings.setTLSConfiguration(*configuration);
}

void TLSConfigurationManager::setTokenFingerprintForHost(const ContextPtr& context,
                                                         const std::string& fingerprint,
                                                         const std::string& host) {
  detail::settingsOf(context).setTokenFingerprintForHost(fingerprint, host);
}

void TLSConfigurationManager::setTokenForHost(const ContextPtr& context,
                                              const std::shared_ptr<core::IToken>& token,
                                              const std::string& host) {
  detail::settingsOf(context).setTokenForHost(token, host);
}

std::string TLSConfigurationManager::getTokenFingerprintForHost(const ContextPtr& context,
                                                                const std::string& host) {
  return detail::settingsOf(context).getTokenFingerprintForHost(host);
}

std::shared_ptr<core::IToken> TLSConfigurationManager::getTokenForHost(const ContextPtr& context,
                                                                       const std::string& host) {
  const auto& settings = detail::settingsOf(context);
  // A token bound by setTokenForHost wins and is returned without consulting the token store.
  if (auto held = settings.getHeldTokenForHost(host)) return held;
  const std::string fingerprint = settings.getTokenFingerprintForHost(host);
  // An empty fingerprint means no binding, so null is returned without touching the token store.
  if (fingerprint.empty()) return nullptr;
  return context->getTokenStore()->findTokenByFingerprint(fingerprint);
}

}  // namespace quarn::secureio
