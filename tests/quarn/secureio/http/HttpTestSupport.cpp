/*
 * Provides the HTTP test helpers. It starts the Python HTTPS server as a child process and learns
 * its port from the first line the server prints. It builds an open volatile context that trusts
 * given roots. It supplies a delegate that records each callback under one mutex and hands out
 * copies to readers on other threads. Last, it turns bodies into text and builds the byte pattern
 * the piece paths are compared with.
 */
#include "HttpTestSupport.h"

#include "quarn/core/PasswordPolicy.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "quarn/secureio/TrustEvaluatorFactory.h"

namespace quarn::secureio::testing {

PythonHttpsServer::PythonHttpsServer(const Identity& identity, const std::string& address,
                                     const std::string& clientCA)
    : address_(address) {
  const std::string script = std::string(ZRB_SOURCE_DIR) + "/tests/tools/https-server/server.py";
  std::vector<std::string> command = {
      "python3", script,           "--cert",    identity.certificatePath,
      "--key",   identity.keyPath, "--address", address};
  // The client-CA option is added only when a file is given, so by default the server asks for no
  // client certificate.
  if (!clientCA.empty()) {
    command.push_back("--client-ca");
    command.push_back(clientCA);
  }
  process_ = std::make_unique<ChildProcess>(command);
  const auto line = process_->readLine();
  // The first line must start with "READY " followed by the port, e.g. "READY 43117" gives 43117.
  // On any other line, or none, the failure is recorded and port_ stays 0, which callers check.
  if (!line || line->rfind("READY ", 0) != 0) {
    ADD_FAILURE() << "the Python HTTPS server did not start: " << line.value_or("<no output>");
    return;
  }
  port_ = static_cast<std::uint16_t>(std::stoi(line->substr(6)));
}

std::string PythonHttpsServer::url(const std::string& path) const {
  return "https://" + address_ + ":" + std::to_string(port_) + path;
}

std::shared_ptr<core::ISecurityContext> makeContext(
    const std::vector<std::shared_ptr<core::ICertificate>>& roots) {
  // The same fixed bytes create and open the context.
  const base::SecureBytes password{'p', 'w'};
  auto context =
      SecurityContextFactory::createVolatileSecurityContext(password, core::PasswordPolicy(0));
  // EXPECT rather than ASSERT, since an ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(context->open(password));
  TrustEvaluatorFactory::setTrustedRootCAs(context, roots);
  return context;
}

RecordingDelegate::RecordingDelegate(std::string proxyUser, std::string proxyPassword)
    : proxyUser_(std::move(proxyUser)), proxyPassword_(std::move(proxyPassword)) {}

void RecordingDelegate::requestAborted(const RequestPtr&, const ResponsePtr&,
                                       const std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  abortErrors_.push_back(error);
}

// The lock covers only the counter; the append to the response runs outside it.
void RecordingDelegate::bodyDataReceived(const ResponsePtr& response, base::BytesView bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++bodyPieces_;
  }
  response->appendToBody(bytes);
}

HTTPAuthenticationResponse RecordingDelegate::authenticationRequested(
    const HTTPAuthenticationChallenge&) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++serverChallenges_;
  // Every server challenge is counted and canceled, so the 401 reaches the caller as it came.
  return HTTPAuthenticationResponse::cancelResponse();
}

HTTPAuthenticationResponse RecordingDelegate::proxyAuthenticationRequested(
    const HTTPAuthenticationChallenge& challenge) {
  std::lock_guard<std::mutex> lock(mutex_);
  proxyChallenges_.push_back(challenge);
  // An empty user cancels the proxy challenge; otherwise the stored credentials are sent, with the
  // password copied into SecureBytes.
  if (proxyUser_.empty()) return HTTPAuthenticationResponse::cancelResponse();
  return HTTPAuthenticationResponse::credentialsResponse(
      proxyUser_, base::SecureBytes(proxyPassword_.begin(), proxyPassword_.end()));
}

void RecordingDelegate::proxyTunnelEstablished(const RequestPtr&) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++tunnels_;
}

void RecordingDelegate::connected(const RequestPtr&) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++connections_;
}

std::size_t RecordingDelegate::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

// Each reader returns a copy taken under the lock, so a test reads a snapshot while callbacks may
// still run.
std::vector<std::string> RecordingDelegate::abortErrors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return abortErrors_;
}
std::size_t RecordingDelegate::bodyPieces() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bodyPieces_;
}
std::size_t RecordingDelegate::serverChallenges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return serverChallenges_;
}
std::vector<HTTPAuthenticationChallenge> RecordingDelegate::proxyChallenges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return proxyChallenges_;
}
std::size_t RecordingDelegate::tunnels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tunnels_;
}

std::string bodyText(const base::SecureBytes& body) {
  return std::string(body.begin(), body.end());
}

std::string patternText(std::size_t size) {
  std::string text(size, '\0');
  // Byte i is (i * 7 + 3) % 251: i = 0 gives 3, i = 1 gives 10, i = 36 gives 255 % 251 = 4. This
  // must match the bytes the server sends for the comparison to hold.
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7 + 3) % 251);
  return text;
}

}  // namespace quarn::secureio::testing
