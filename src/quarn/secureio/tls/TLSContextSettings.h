#pragma once
// What one TLS endpoint presents and accepts: the base of the server and client settings. A
// settings object is filled by one thread and then handed to SecureIOFactory, which copies what
// it needs; it is not changed afterwards. Cheap to make per connection: it holds only shared
// pointers and short texts; the TLS contexts built from it are cached by the factory.

#include <memory>
#include <optional>
#include <string>

#include "quarn/core/IToken.h"

namespace quarn::secureio {

class TLSContextSettings {
 public:
  // Groups offered for the key exchange unless the security context says otherwise.
  static constexpr const char* kDefaultSupportedGroups = "X25519:P-256:P-384";
  // OpenSSL security level 2: at least 112-bit security, no SHA-1 signatures.
  static constexpr int kDefaultSecurityLevel = 2;

  virtual ~TLSContextSettings() = default;

  // The certificate and key this endpoint presents (the gateway token on servers). The token
  // must be unlocked when the stream is created.
  void setAuthenticationToken(std::shared_ptr<core::IToken> token) { token_ = std::move(token); }
  const std::shared_ptr<core::IToken>& getAuthenticationToken() const { return token_; }

  // Overrides of the security context's TLS settings for this endpoint: a ':'-separated list of
  // group names as OpenSSL spells them, and an OpenSSL security level (0 to 5).
  void setSupportedGroups(std::string groups) { groups_ = std::move(groups); }
  const std::optional<std::string>& getSupportedGroups() const { return groups_; }
  void setSecurityLevel(int level) { securityLevel_ = level; }
  const std::optional<int>& getSecurityLevel() const { return securityLevel_; }

 protected:
  TLSContextSettings() = default;

 private:
  std::shared_ptr<core::IToken> token_;
  std::optional<std::string> groups_;
  std::optional<int> securityLevel_;
};

}  // namespace quarn::secureio
