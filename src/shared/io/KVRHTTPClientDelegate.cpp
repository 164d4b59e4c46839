/*
 * Callbacks that the HTTP client calls for each request's events. Body chunks are appended to the
 * response object in the order they arrive, an abort is logged with the client's error text, a
 * server's authentication challenge is refused, and a proxy challenge is answered from the two
 * fields set in the constructor.
 */
#include "shared/io/KVRHTTPClientDelegate.h"

#include "quarn/logging/Logger.h"

namespace zrb::core {

using quarn::logging::Logger;
using quarn::secureio::HTTPAuthenticationChallenge;
using quarn::secureio::HTTPAuthenticationResponse;

KVRHTTPClientDelegate::KVRHTTPClientDelegate(const std::string& proxyUsername,
                                             const config::SecretText& proxyPassword)
    : proxyUsername(proxyUsername), proxyPassword(proxyPassword.bytes()) {}

KVRHTTPClientDelegate::~KVRHTTPClientDelegate() = default;

void KVRHTTPClientDelegate::requestAborted(const RequestPtr&, const ResponsePtr&,
                                           const std::string& error) {
  Logger::logFormattedMessage(Logger::kError, "KVR request aborted with error: %s", error.c_str());
}

void KVRHTTPClientDelegate::bodyDataReceived(const ResponsePtr& response,
                                             quarn::base::BytesView bytes) {
  // Without a response object the chunk is dropped.
  if (response != nullptr) response->appendToBody(bytes);
}

HTTPAuthenticationResponse KVRHTTPClientDelegate::authenticationRequested(
    const HTTPAuthenticationChallenge&) {
  return HTTPAuthenticationResponse::cancelResponse();
}

HTTPAuthenticationResponse KVRHTTPClientDelegate::proxyAuthenticationRequested(
    const HTTPAuthenticationChallenge&) {
  // An empty user name means that no proxy credentials are sent, whatever the password holds.
  if (proxyUsername.empty()) return HTTPAuthenticationResponse::cancelResponse();
  return HTTPAuthenticationResponse::credentialsResponse(proxyUsername, proxyPassword);
}

}  // namespace zrb::core
