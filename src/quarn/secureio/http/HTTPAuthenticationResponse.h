#pragma once
// A delegate's answer to an HTTPAuthenticationChallenge: cancel (the client sends no
// credentials) or a user name and password for Basic authentication. Plain value; the password
// lives in wiped memory and is never logged.

#include <string>

#include "quarn/base/SafeByteAllocator.h"

namespace quarn::secureio {

class HTTPAuthenticationResponse {
 public:
  static HTTPAuthenticationResponse cancelResponse();
  static HTTPAuthenticationResponse credentialsResponse(std::string username,
                                                        base::SecureBytes password);

  bool isCanceled() const { return canceled_; }
  const std::string& getUsername() const { return username_; }
  const base::SecureBytes& getPassword() const { return password_; }

 private:
  HTTPAuthenticationResponse() = default;

  bool canceled_ = true;
  std::string username_;
  base::SecureBytes password_;
};

}  // namespace quarn::secureio
