/*
 * Accumulates the body of one portal request as the parser delivers it. Once the request is
 * complete, it reads the signed main-object name, checks freshness through the shared replay
 * guard, dispatches to the trigger or system-information handler and writes the signed answer.
 * Each path out of requestCompleted either starts a write, whose handler closes the connection
 * afterwards, closes the connection itself, or finds the stream already gone or closed. Handler
 * failures become failure texts inside a signed response document. Failures before dispatch
 * produce the factory's error response instead.
 */
#include "gateway/endpoint/KVRRequestParserDelegate.h"

#include <exception>

#include "gateway/common/ClientTextForLog.h"
#include "gateway/endpoint/HTTPResponseAsyncWriteHandler.h"
#include "quarn/base/TimeUtil.h"
#include "quarn/logging/Logger.h"
#include "shared/exception/JSONParsingException.h"
#include "shared/exception/UnsupportedVersionException.h"

namespace zrb::core {

using quarn::logging::Logger;

namespace {

// HTTP statuses used: 200 once a request document has parsed, and 400 for parse failures and error
// responses. The failure detail itself travels in the signed document.
constexpr std::uint16_t kStatusOk = 200;
constexpr std::uint16_t kStatusBadRequest = 400;
const char* const kResponseName = "KVR response";

// Reads the document's own success flag. A trigger whose callback failed is therefore logged as
// handled with errors even though its status is 200.
const char* outcome(const zrb::io::JSONResponseObject& document) {
  return document.isSuccessful() ? "successfully" : "with errors";
}

}  // namespace

KVRRequestParserDelegate::KVRRequestParserDelegate(
    const std::weak_ptr<quarn::io::IAsyncStream>& stream,
    std::shared_ptr<zrb::io::KVRHTTPFactory> factory, TriggerCallback triggerCallback,
    SystemInformationProvider systemInformationProvider,
    std::shared_ptr<PortalReplayGuard> replayGuard)
    : stream(stream),
      factory(std::move(factory)),
      triggerCallback(std::move(triggerCallback)),
      systemInformationProvider(std::move(systemInformationProvider)),
      replayGuard(std::move(replayGuard)) {}

KVRRequestParserDelegate::~KVRRequestParserDelegate() = default;

// Only logs. No response is sent from here, and the error text, which may quote the request, is
// escaped and cut first.
void KVRRequestParserDelegate::parsingFailed(const std::string& error) {
  const std::string text = clientTextForLog(error);
  Logger::logFormattedMessage(Logger::kError, "KVR request parsing aborted with error: %s",
                              text.c_str());
}

void KVRRequestParserDelegate::bodyDataReceived(quarn::base::BytesView bytes) {
  // Appends chunks in arrival order. The total is bounded by the read handler's request limit, not
  // here.
  body.insert(body.end(), bytes.data(), bytes.data() + bytes.size());
}

// Verifies the signed body and hands the result, with the current UTC time, to the replay guard.
// The guard throws on a signature time outside its window, on a repeat or when its record is full,
// and that throw lands in requestCompleted's catch.
void KVRRequestParserDelegate::checkFresh() {
  const std::string text(body.begin(), body.end());
  replayGuard->accept(factory->verifySignedJSON(text), quarn::base::TimeUtil::getCurrentUTCTime(1));
}

void KVRRequestParserDelegate::requestCompleted(const RequestPtr& request) {
  ResponsePtr response;
  try {
    // The name is read first, so a body whose name cannot be read throws before the replay guard
    // is consulted. checkFresh runs before dispatch, so any request that reaches a handler has
    // already been recorded as accepted, even if that handler then reports failure.
    const std::string name = factory->getSignedMainObjectName(request, body);
    checkFresh();
    if (name == zrb::io::TriggerJSONRequest::mainObjectName()) {
      response = handleTriggerRequest(request);
    } else if (name == zrb::io::SystemInformationJSONRequest::mainObjectName()) {
      response = handleSystemInformationRequest(request);
    } else {
      // A readable but unknown name gets an error document coded 401 with HTTP status 400; see
      // createErrorResponse.
      response = createErrorResponse(request, kErrorCode, "Unsupported request type");
    }
  } catch (const std::exception& e) {
    Logger::logFormattedMessage(Logger::kError, "std::exception during parsing request body: %s",
                                clientTextForLog(e.what()).c_str());
    // One message covers every failure above, including a refused replay or stale signature from
    // checkFresh. Building it uses the same factory and can throw too; then no answer can be built
    // and the connection is closed.
    try {
      response = createErrorResponse(request, kErrorCode, "Unable to parse JSON main object");
    } catch (const std::exception& inner) {
      Logger::logFormattedMessage(Logger::kWarning, "Exception sending response to KVR: %s",
                                  clientTextForLog(inner.what()).c_str());
      if (const auto locked = stream.lock()) locked->close();
      return;
    }
  }
  try {
    // sendResponse does nothing when the stream is gone or closed. A throw while starting the
    // write closes the stream here.
    sendResponse(response);
  } catch (const std::exception& e) {
    Logger::logFormattedMessage(Logger::kWarning, "Exception sending response to KVR: %s",
                                clientTextForLog(e.what()).c_str());
    if (const auto locked = stream.lock()) locked->close();
  }
}

KVRRequestParserDelegate::ResponsePtr KVRRequestParserDelegate::handleTriggerRequest(
    const RequestPtr& request) {
  Logger::logFormattedMessage(Logger::kInfo, "Trigger request received");
  auto document = std::make_shared<zrb::io::TriggerJSONResponse>();
  // Status stays 400 unless the trigger document parses. After that, a failure reported by the
  // callback goes into the document while the status is 200.
  std::uint16_t status = kStatusBadRequest;
  try {
    const auto trigger = factory->parseTriggerRequest(request, body);
    status = kStatusOk;
    // Runs synchronously on this I/O thread; for the listener's trigger this is the ACL
    // retriever's update request.
    const RequestResult result = triggerCallback(trigger);
    if (!result.isSuccess()) document->setFailure(result.getMessage());
  } catch (const exception::JSONParsingException& e) {
    Logger::logFormattedMessage(Logger::kError,
                                "JSONParsingException during parsing trigger request: %s",
                                clientTextForLog(e.what()).c_str());
    document->setFailure("Unable to parse JSON");
  } catch (const exception::UnsupportedVersionException& e) {
    Logger::logFormattedMessage(Logger::kError,
                                "UnsupportedVersionException during parsing trigger request: %s",
                                clientTextForLog(e.what()).c_str());
    document->setFailure("Unsupported version received: " + std::to_string(e.getVersion()));
  } catch (const std::exception& e) {
    Logger::logFormattedMessage(Logger::kError, "std::exception during parsing trigger request: %s",
                                clientTextForLog(e.what()).c_str());
    // This also catches a throw from the trigger callback. Status was set to 200 before the
    // callback, so such a response carries 200 together with the generic failure text.
    document->setFailure("Rejected connection");
  }
  // Signed around whatever the document holds, success or failure.
  auto response = factory->createSignedResponse(request, document);
  response->setStatusCode(status);
  Logger::logFormattedMessage(Logger::kInfo, "Trigger request handled %s", outcome(*document));
  return response;
}

KVRRequestParserDelegate::ResponsePtr KVRRequestParserDelegate::handleSystemInformationRequest(
    const RequestPtr& request) {
  Logger::logFormattedMessage(Logger::kInfo, "System information request received");
  auto document = std::make_shared<zrb::io::SystemInformationJSONResponse>();
  std::uint16_t status = kStatusBadRequest;
  try {
    const auto information = factory->parseSystemInformationRequest(request, body);
    document->setSystemInformation(systemInformationProvider(information));
    // Unlike the trigger path, 200 is set only after the provider returns, so an exception from
    // the provider leaves 400.
    status = kStatusOk;
  } catch (const exception::JSONParsingException& e) {
    Logger::logFormattedMessage(
        Logger::kError, "JSONParsingException during parsing system information request: %s",
        clientTextForLog(e.what()).c_str());
    document->setFailure("Unable to parse JSON");
  } catch (const exception::UnsupportedVersionException& e) {
    Logger::logFormattedMessage(
        Logger::kError, "UnsupportedVersionException during parsing system information request: %s",
        clientTextForLog(e.what()).c_str());
    document->setFailure("Unsupported version received: " + std::to_string(e.getVersion()));
  } catch (const std::exception& e) {
    Logger::logFormattedMessage(Logger::kError,
                                "std::exception during parsing system information request: %s",
                                clientTextForLog(e.what()).c_str());
    document->setFailure("Rejected connection");
  }
  auto response = factory->createSignedResponse(request, document);
  response->setStatusCode(status);
  Logger::logFormattedMessage(Logger::kInfo, "System information request handled %s",
                              outcome(*document));
  return response;
}

KVRRequestParserDelegate::ResponsePtr KVRRequestParserDelegate::createErrorResponse(
    const RequestPtr& request, std::uint64_t code, const std::string& message) {
  // The numeric code goes into the factory's error document; the HTTP status set here is 400 in
  // every case.
  auto response = factory->createErrorResponse(request, code, message);
  response->setStatusCode(kStatusBadRequest);
  return response;
}

void KVRRequestParserDelegate::sendResponse(const ResponsePtr& response) {
  const auto locked = stream.lock();
  // A stream that is gone or already closed gets no answer and raises no error.
  if (!locked || !locked->isOpen()) return;
  // The write handler closes the stream once the write ends, success or not, so each connection
  // carries exactly one answer.
  locked->write(std::make_shared<HTTPResponseAsyncWriteHandler>(response, locked, kResponseName));
}

}  // namespace zrb::core
