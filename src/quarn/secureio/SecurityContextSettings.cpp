/*
 * Implements the in-memory settings with one mutex that each accessor takes only to read or
 * replace a single member. Argument checks and host normalization run before the lock is taken.
 * Trusted roots are swapped as a newly built immutable list, so readers holding the old pointer
 * keep a consistent snapshot. Host bindings all go through hostKey, so setters and getters agree
 * on the key. A token bound as an object is stored under its fingerprint in a second map, and the
 * host map names that fingerprint.
 */
#include "quarn/secureio/SecurityContextSettings.h"

#include <utility>

#include "quarn/base/StringUtil.h"
#include "quarn/core/ITokenStore.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::secureio {

// Starts with an empty list rather than null, so getTrustedRoots can always be dereferenced.
SecurityContextSettings::SecurityContextSettings()
    : trustedRoots_(std::make_shared<const CertificateList>()) {}

std::shared_ptr<const SecurityContextSettings::CertificateList>
SecurityContextSettings::getTrustedRoots() const {
  std::lock_guard lock(mutex_);
  return trustedRoots_;
}

void SecurityContextSettings::setTrustedRoots(CertificateList roots) {
  for (const auto& root : roots) {
    // Checked before anything is stored, so a rejected list leaves the previous roots in place.
    if (!root) throw exception::IllegalArgumentException("Trusted root certificate is null");
  }
  // Built outside the lock, so the locked section is only a pointer swap.
  auto shared = std::make_shared<const CertificateList>(std::move(roots));
  std::lock_guard lock(mutex_);
  trustedRoots_ = std::move(shared);
}

TLSConfiguration SecurityContextSettings::getTLSConfiguration() const {
  std::lock_guard lock(mutex_);
  return tlsConfiguration_;
}

void SecurityContextSettings::setTLSConfiguration(const TLSConfiguration& configuration) {
  std::lock_guard lock(mutex_);
  tlsConfiguration_ = configuration;
}

std::shared_ptr<ProxyConfig> SecurityContextSettings::getProxyConfiguration() const {
  std::lock_guard lock(mutex_);
  return proxy_;
}

void SecurityContextSettings::setProxyConfiguration(std::shared_ptr<ProxyConfig> proxy) {
  std::lock_guard lock(mutex_);
  proxy_ = std::move(proxy);
}

std::string SecurityContextSettings::hostKey(std::string_view host) {
  // Drops one trailing dot, then lowercases. "Example.COM." and "example.com" both become
  // "example.com", while "example.com.." keeps one dot. A host of just "." becomes empty.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return base::StringUtil::toLower(host);
}

std::string SecurityContextSettings::getTokenFingerprintForHost(std::string_view host) const {
  const std::string key = hostKey(host);
  std::lock_guard lock(mutex_);
  const auto found = tokenFingerprintByHost_.find(key);
  // The empty string stands for "no binding"; callers test for emptiness.
  return found == tokenFingerprintByHost_.end() ? std::string() : found->second;
}

void SecurityContextSettings::setTokenFingerprintForHost(const std::string& fingerprint,
                                                         std::string_view host) {
  if (fingerprint.empty()) {
    throw exception::IllegalArgumentException("Token fingerprint cannot be empty");
  }
  std::string key = hostKey(host);
  // Checked after normalization, so a host of "." is rejected as empty as well.
  if (key.empty()) throw exception::IllegalArgumentException("Host name cannot be empty");
  std::lock_guard lock(mutex_);
  tokenFingerprintByHost_[std::move(key)] = fingerprint;
}

void SecurityContextSettings::setTokenForHost(const std::shared_ptr<core::IToken>& token,
                                              std::string_view host) {
  if (!token) throw exception::IllegalArgumentException("Token cannot be null");
  std::string key = hostKey(host);
  if (key.empty()) throw exception::IllegalArgumentException("Host name cannot be empty");
  // Computed before the lock is taken, so the token's own code never runs under the settings'
  // mutex. Hosts bound to tokens with the same fingerprint share one held entry.
  std::string fingerprint = token->getFingerprint(core::ITokenStore::kFingerprintAlgorithm);
  std::lock_guard lock(mutex_);
  heldTokenByFingerprint_[fingerprint] = token;
  tokenFingerprintByHost_[std::move(key)] = std::move(fingerprint);
}

std::shared_ptr<core::IToken> SecurityContextSettings::getHeldTokenForHost(
    std::string_view host) const {
  const std::string key = hostKey(host);
  std::lock_guard lock(mutex_);
  const auto bound = tokenFingerprintByHost_.find(key);
  if (bound == tokenFingerprintByHost_.end()) return nullptr;
  // A host bound only by fingerprint yields a held token only when setTokenForHost stored one with
  // that same fingerprint; otherwise this returns null.
  const auto held = heldTokenByFingerprint_.find(bound->second);
  return held == heldTokenByFingerprint_.end() ? nullptr : held->second;
}

}  // namespace quarn::secureio
