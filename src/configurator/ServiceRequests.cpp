/*
 * Builds and sends the two signed requests, pairing and configuration, through one template that
 * differs only by the texts in ExchangeTexts and the parse callback. Each public function checks
 * its contexts and factory and lets the factory build the request. The template then starts an
 * asynchronous task on the HTTP client context and blocks until the answer comes. The factory
 * parses the answer: a parse failure is logged and rethrown, a refusal is logged and still
 * returned, and no answer at all yields null.
 */
#include "configurator/ServiceRequests.h"

#include <exception>
#include <functional>

#include "quarn/io/net/SocketOptions.h"
#include "quarn/logging/Logger.h"
#include "quarn/secureio/http/HTTPClientTaskManager.h"
#include "quarn/secureio/http/HTTPClientTaskOptions.h"
#include "shared/exception/IllegalArgumentException.h"
#include "vyt/io/ConfigJSONRequestVYT.h"
#include "vyt/io/PairingJSONRequestVYT.h"

namespace zrb::configurator {

namespace {

using quarn::logging::Logger;

// What differs between the two exchanges: their names in the texts.
struct ExchangeTexts {
  // Fills the error and log texts, as in "Received null pairing response".
  const char* requestName;  // "pairing" or "config"
  // Used only to name the missing factory, as in "JRV factory was not specified".
  const char* factoryName;  // "JRV" or "KVR"
  // Logged as it stands just before the task starts.
  const char* sendingLine;
};

// Checks in the order IO context, HTTP context, factory, and the first missing one throws, so a
// call with all three null reports only the IO context. The security context is not checked here.
void requireArguments(const ExchangeTexts& texts, bool hasIOContext, bool hasHTTPContext,
                      bool hasFactory) {
  const auto fail = [&](const std::string& what) {
    // For the pairing exchange with no HTTP context this gives "Cannot send pairing request as
    // HTTP context was not specified".
    throw exception::IllegalArgumentException(std::string("Cannot send ") + texts.requestName +
                                              " request as " + what + " was not specified");
  };
  if (!hasIOContext) fail("IO context");
  if (!hasHTTPContext) fail("HTTP context");
  if (!hasFactory) fail(std::string(texts.factoryName) + " factory");
}

// Runs one exchange and reads its answer with `parse`; null when none came in time.
template <typename Document>
std::shared_ptr<Document> exchange(
    const ExchangeTexts& texts,
    const std::shared_ptr<quarn::core::ISecurityContext>& securityContext,
    const std::shared_ptr<quarn::io::IIOContext>& ioContext,
    const std::shared_ptr<quarn::secureio::IHTTPClientContext>& httpContext,
    const std::shared_ptr<quarn::io::proto::IHTTPRequest>& request,
    const std::shared_ptr<quarn::secureio::IHTTPClientDelegate>& delegate,
    const std::function<std::shared_ptr<Document>(
        const std::shared_ptr<quarn::io::proto::IHTTPResponse>&, const io::HTTPFactoryBase::Body&)>&
        parse) {
  const auto task = quarn::secureio::HTTPClientTaskManager::createAsyncHTTPClientTask(
      securityContext, ioContext, request, delegate);
  // Lets the task go through a proxy installed on the security context, if there is one.
  task->setTaskOptions(quarn::secureio::HTTPClientTaskOptions().setAllowProxyUsage(true));
  // Every step may take the whole wait: a connection still being made when the task's shorter
  // default ran out would otherwise end the exchange before its caller gave up.
  task->setSocketOptions(quarn::io::SocketOptions()
                             .setConnectTimeoutInMillis(kResponseWaitMs)
                             .setReadTimeoutInMillis(kResponseWaitMs)
                             .setWriteTimeoutInMillis(kResponseWaitMs));
  Logger::logMessage(Logger::kInfo, texts.sendingLine);
  httpContext->startTask(task);
  // Blocks this thread for up to kResponseWaitMs (60000 ms); a null result means no answer came
  // within that wait.
  const auto response = task->waitForResponse(kResponseWaitMs);
  if (!response) {
    Logger::logFormattedMessage(Logger::kError, "Received null %s response", texts.requestName);
    return nullptr;
  }
  const io::HTTPFactoryBase::Body body = response->getBody();
  std::shared_ptr<Document> document;
  try {
    document = parse(response, body);
  } catch (const std::exception& e) {
    Logger::logFormattedMessage(Logger::kWarning, "Exception during parsing %s response: %s",
                                texts.requestName, e.what());
    // Rethrown unchanged, so the caller sees the parser's own exception after the warning.
    throw;
  }
  // A refusal is only logged; the document is still returned so that the caller can read its
  // message and decide.
  if (!document->isSuccessful()) {
    Logger::logFormattedMessage(Logger::kError,
                                "Received not successful %s response with message: %s",
                                texts.requestName, document->getMessage().c_str());
  }
  return document;
}

const ExchangeTexts kPairingTexts{"pairing", "JRV", "Sending pairing request to JRV"};
const ExchangeTexts kConfigTexts{"config", "KVR", "Sending config request to portal"};

}  // namespace

std::shared_ptr<io::vyt::PairingJSONResponseVYT> sendPairingRequest(
    const std::shared_ptr<quarn::core::ISecurityContext>& securityContext,
    const std::shared_ptr<quarn::io::IIOContext>& ioContext,
    const std::shared_ptr<quarn::secureio::IHTTPClientContext>& httpContext,
    const std::shared_ptr<io::vyt::JRVHTTPFactory>& factory, const std::string& setupKey,
    const std::shared_ptr<quarn::core::IAsymmetricPublicKey>& gatewayPublicKey,
    const std::shared_ptr<quarn::secureio::IHTTPClientDelegate>& delegate) {
  // Must run before the request is built below, because building it calls through the factory.
  requireArguments(kPairingTexts, ioContext != nullptr, httpContext != nullptr, factory != nullptr);
  auto document = std::make_shared<io::vyt::PairingJSONRequestVYT>();
  document->setSetupKey(setupKey);
  document->setGatewayPublicKey(gatewayPublicKey);
  return exchange<io::vyt::PairingJSONResponseVYT>(
      kPairingTexts, securityContext, ioContext, httpContext,
      factory->createPairingRequest(document), delegate,
      [&](const auto& response, const auto& body) {
        // Called only inside exchange, before it returns, so capturing factory by reference is
        // enough.
        return factory->parsePairingResponse(response, body);
      });
}

std::shared_ptr<io::vyt::ConfigJSONResponseVYT> sendConfigRequest(
    const std::shared_ptr<quarn::core::ISecurityContext>& securityContext,
    const std::shared_ptr<quarn::io::IIOContext>& ioContext,
    const std::shared_ptr<quarn::secureio::IHTTPClientContext>& httpContext,
    const std::shared_ptr<io::vyt::KVRConfigHTTPFactoryVYT>& factory,
    const std::shared_ptr<quarn::secureio::IHTTPClientDelegate>& delegate) {
  requireArguments(kConfigTexts, ioContext != nullptr, httpContext != nullptr, factory != nullptr);
  // The config request is built from a default-constructed request document.
  return exchange<io::vyt::ConfigJSONResponseVYT>(
      kConfigTexts, securityContext, ioContext, httpContext,
      factory->createConfigRequest(std::make_shared<io::vyt::ConfigJSONRequestVYT>()), delegate,
      [&](const auto& response, const auto& body) {
        return factory->parseConfigResponse(response, body);
      });
}

}  // namespace zrb::configurator
