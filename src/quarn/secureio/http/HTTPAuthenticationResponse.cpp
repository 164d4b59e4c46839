/*
 * Builds the two kinds of delegate answer: the default one is canceled with an empty name and
 * password, and credentialsResponse clears the cancel flag and moves in the name and password.
 */
#include "quarn/secureio/http/HTTPAuthenticationResponse.h"

namespace quarn::secureio {

HTTPAuthenticationResponse HTTPAuthenticationResponse::cancelResponse() {
  return HTTPAuthenticationResponse();
}

HTTPAuthenticationResponse HTTPAuthenticationResponse::credentialsResponse(
    std::string username, base::SecureBytes password) {
  HTTPAuthenticationResponse response;
  response.canceled_ = false;
  response.username_ = std::move(username);
  response.password_ = std::move(password);
  return response;
}

}  // namespace quarn::secureio
