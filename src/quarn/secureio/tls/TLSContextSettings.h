#pragma once
// What one TLS endpoint presents and accepts: the base of the server and client settings. A
// settings object is filled by one thread and then handed to SecureIOFactory, which copies what
// it needs; it is not changed afterwards. Cheap to make per connection: it holds only shared
// pointers and short texts; the TLS contexts built from it are kept by the security context.

#include <memory>
#include <optional>
#include <string>

#include "quarn/core/IToken.h"
#include "quarn/secureio/TLSConfiguration.h"

namespace quarn::secureio {

class TLSContextSettings {
 public:
  // What a stream created without a security context uses where the settings set nothing:
  // the values a security context starts with.
  static constexpr const char* kDefaultSupportedGroups = TLSConfiguration::kDefaultSupportedGroups;
  static constexpr int kDefaultSecurityLevel = TLSConfiguration::kDefaultSecurityLevel;

  virtual ~TLSContextSettings() = default;

  // The certificate and key this endpoint presents (the gateway token on servers). The token
  // must be unlocked when the stream is created.
  void setAuthenticationToken(std::shared_ptr<core::IToken> token) { token_ = std::move(token); }
  const std::shared_ptr<core::IToken>& getAuthenticationToken() const { return token_; }

  // Overrides of the security context's TLS settings for this endpoint: a ':'-separated list of
  // group names as OpenSSL spells them, and an OpenSSL security level (0 to 5). Unset, the
  // endpoint follows its security context, so a change there reaches its next streams.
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
