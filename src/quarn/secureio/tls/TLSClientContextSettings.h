#pragma once
// Settings of a TLS client stream: the server's chain must lead to one of the trusted roots and
// its certificate must name the host (DNS name or address literal), which must be given unless
// the caller chose the chain-only check; the client presents its
// token when the server asks for one. What is left unset here comes from the security context
// the stream is created with (see SecureIOFactory). No session is resumed. See
// TLSContextSettings for ownership and threads.

#include <memory>
#include <string>
#include <vector>

#include "quarn/core/ICertificate.h"
#include "quarn/secureio/tls/TLSContextSettings.h"

namespace quarn::secureio {

class TLSClientContextSettings : public TLSContextSettings {
 public:
  static std::shared_ptr<TLSClientContextSettings> createSettings() {
    return std::shared_ptr<TLSClientContextSettings>(new TLSClientContextSettings());
  }

  // The name the server certificate must carry; also sent as SNI unless it is an address. A
  // client without a token of its own presents the token its security context binds to this
  // name, if any.
  void setHostName(std::string host) { hostName_ = std::move(host); }
  const std::string& getHostName() const { return hostName_; }

  // A client without a host name is refused (IllegalArgumentException when the stream is
  // created): any server with a certificate under a trusted root would do. A caller that
  // truly means that (a test client, a peer whose only identity is a private root) says so
  // here; the server is then accepted on its chain alone and no SNI is sent. A host name, when
  // set, is checked all the same.
  void setChainOnlyVerification(bool chainOnly) { chainOnly_ = chainOnly; }
  bool isChainOnlyVerification() const { return chainOnly_; }

  // The roots the server chain is verified against. When none are set, the security context's
  // trusted roots are used; set ones replace them (an endpoint that trusts only its own peer).
  void setTrustedRootCertificates(std::vector<std::shared_ptr<core::ICertificate>> roots) {
    trustedRoots_ = std::move(roots);
  }
  const std::vector<std::shared_ptr<core::ICertificate>>& getTrustedRootCertificates() const {
    return trustedRoots_;
  }

  // Further certificates offered to complete the server's chain (intermediates); not trusted.
  void setIntermediateCertificates(std::vector<std::shared_ptr<core::ICertificate>> certificates) {
    intermediates_ = std::move(certificates);
  }
  const std::vector<std::shared_ptr<core::ICertificate>>& getIntermediateCertificates() const {
    return intermediates_;
  }

 protected:
  TLSClientContextSettings() = default;

 private:
  std::string hostName_;
  bool chainOnly_ = false;
  std::vector<std::shared_ptr<core::ICertificate>> trustedRoots_;
  std::vector<std::shared_ptr<core::ICertificate>> intermediates_;
};

}  // namespace quarn::secureio
