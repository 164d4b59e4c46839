#pragma once
// The TLS settings of a security context: the key exchange groups offered and the OpenSSL
// security level. A value type: TLSConfigurationManager hands out copies, and a changed copy
// takes effect only when it is stored back.

#include <string>

namespace quarn::secureio {

class TLSConfiguration {
 public:
  // What a context starts with.
  static constexpr const char* kDefaultSupportedGroups = "X25519:P-256:P-384";
  // OpenSSL security level 2: at least 112-bit security, no SHA-1 signatures.
  static constexpr int kDefaultSecurityLevel = 2;
  static constexpr int kMinSecurityLevel = 0;
  static constexpr int kMaxSecurityLevel = 5;

  // Group names as OpenSSL spells them, separated by ':'. The TLS layer rejects unknown names
  // when it builds a context from them.
  const std::string& getTLSSupportedGroups() const { return groups_; }
  void setTLSSupportedGroups(std::string groups) { groups_ = std::move(groups); }

  int getSecurityLevel() const { return securityLevel_; }
  // Raises quarn::exception::IllegalArgumentException outside kMinSecurityLevel..kMaxSecurityLevel.
  void setSecurityLevel(int level);

  friend bool operator==(const TLSConfiguration&, const TLSConfiguration&) = default;

 private:
  std::string groups_ = kDefaultSupportedGroups;
  int securityLevel_ = kDefaultSecurityLevel;
};

}  // namespace quarn::secureio
