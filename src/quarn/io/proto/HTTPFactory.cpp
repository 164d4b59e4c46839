/*
 * Builds the layer's concrete HTTP objects behind their interfaces. The request and response calls
 * reject a null input before constructing anything.
 */
#include "quarn/io/proto/HTTPFactory.h"

#include "quarn/exception/Exceptions.h"
#include "quarn/io/proto/HTTPRequest.h"
#include "quarn/io/proto/HTTPRequestParser.h"
#include "quarn/io/proto/HTTPResponse.h"
#include "quarn/io/proto/URL.h"

namespace quarn::io::proto {

std::shared_ptr<IHTTPRequest> HTTPFactory::createRequest(HTTPMethod::Type method,
                                                         const std::shared_ptr<IURL>& url) {
  if (url == nullptr) throw exception::IllegalArgumentException("HTTP request URL cannot be null");
  // toText throws for a value outside the enum, so an unknown method fails before any request is
  // built.
  return std::make_shared<HTTPRequest>(std::string(HTTPMethod::toText(method)), url);
}

std::shared_ptr<IHTTPResponse> HTTPFactory::createResponse(
    const std::shared_ptr<IHTTPRequest>& request) {
  if (request == nullptr) {
    throw exception::IllegalArgumentException("Cannot create a response for a null request");
  }
  // The request is only checked for null; the response takes nothing else from it and starts with
  // status 200.
  return std::make_shared<HTTPResponse>(200);
}

std::shared_ptr<IURL> HTTPFactory::parseURL(const std::string& text) { return URL::parse(text); }

std::shared_ptr<IHTTPParser> HTTPFactory::requestParser(
    const std::shared_ptr<IHTTPRequestParserDelegate>& delegate) {
  return std::make_shared<HTTPRequestParser>(delegate);
}

}  // namespace quarn::io::proto
