#pragma once
// The delegate of every outgoing HTTPS request of the programs (ACL requests, pairing and portal
// configuration requests): it collects the response body into the response, logs an aborted
// request, refuses a server's request for credentials and answers a proxy's with the configured
// proxy user name and password (or refuses it when no user name is configured).
//
// Immutable after construction and kept by no request: one delegate serves every request of its
// owner, from any number of threads at once. The password is never logged.

#include <string>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/secureio/http/IHTTPClientDelegate.h"
#include "shared/config/SecretText.h"

namespace zrb::core {

class KVRHTTPClientDelegate : public quarn::secureio::IHTTPClientDelegate {
 public:
  KVRHTTPClientDelegate(const std::string& proxyUsername, const config::SecretText& proxyPassword);
  ~KVRHTTPClientDelegate() override;

  void requestAborted(const RequestPtr& request, const ResponsePtr& response,
                      const std::string& error) override;
  void bodyDataReceived(const ResponsePtr& response, quarn::base::BytesView bytes) override;
  quarn::secureio::HTTPAuthenticationResponse authenticationRequested(
      const quarn::secureio::HTTPAuthenticationChallenge& challenge) override;
  quarn::secureio::HTTPAuthenticationResponse proxyAuthenticationRequested(
      const quarn::secureio::HTTPAuthenticationChallenge& challenge) override;

 private:
  const std::string proxyUsername;
  const quarn::base::SecureBytes proxyPassword;
};

}  // namespace zrb::core
