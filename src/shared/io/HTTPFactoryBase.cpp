/*
 * Implements the steps of the signed-JSON messages. Outgoing documents are turned into text,
 * signed by SignedJSONService with the signing key pair and placed in the body. Incoming messages
 * are checked for status and content type, verified with the peer's key (or without a key when
 * verifyWithoutKey is nonzero) and then tested for the error document. Every check throws instead
 * of returning a flag, so a caller that gets a result knows that all earlier steps passed. Header
 * names and the media type are shared constants.
 */
#include "shared/io/HTTPFactoryBase.h"

#include "quarn/base/StringUtil.h"
#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/io/proto/HTTPMethod.h"
#include "quarn/service/SignedJSONService.h"
#include "shared/exception/Exceptions.h"
#include "shared/io/ExtractMainObjectName.h"
#include "shared/io/JSONErrorObject.h"

namespace zrb::io {

using quarn::base::StringUtil;
using quarn::io::proto::HTTPFactory;
using quarn::io::proto::HTTPHeader;
using quarn::service::SignedJSONService;

const std::string HTTPFactoryBase::kContentTypeHeader = "Content-Type";
const std::string HTTPFactoryBase::kAcceptHeader = "Accept";
const std::string HTTPFactoryBase::kVersionHeader = "X-ZRB-Version";
const std::string HTTPFactoryBase::kJSONMediaType = "application/json";

HTTPFactoryBase::HTTPFactoryBase(KeyPairPtr signingKeyPair, PublicKeyPtr verificationPublicKey,
                                 std::string version, int verifyWithoutKey)
    : signingKeyPair(std::move(signingKeyPair)),
      verificationPublicKey(std::move(verificationPublicKey)),
      version(std::move(version)),
      verifyWithoutKey(verifyWithoutKey) {
  // The arguments have already been moved into the members, so the checks must read the members
  // through this, not the emptied parameters.
  if (this->signingKeyPair == nullptr) {
    throw exception::IllegalArgumentException("Signing key pair cannot be null");
  }
  // A nonzero verifyWithoutKey accepts a null public key, since verification then uses no key.
  if (this->verifyWithoutKey == 0 && this->verificationPublicKey == nullptr) {
    throw exception::IllegalArgumentException("Verification public key cannot be null");
  }
}

HTTPFactoryBase::~HTTPFactoryBase() = default;

// "a/b" and "v1" give "a/b/v1"; "a/b/" and "v1" also give "a/b/v1".
std::string HTTPFactoryBase::joinURL(const std::string& base, const std::string& path) {
  if (base.empty()) return path;
  if (path.empty()) return base;
  return StringUtil::endsWith(base, "/") ? base + path : base + "/" + path;
}

HTTPFactoryBase::URLPtr HTTPFactoryBase::createURL(const URLPtr& base, const std::string& path) {
  if (base == nullptr) throw exception::IllegalArgumentException("URL cannot be null");
  return HTTPFactory::parseURL(joinURL(base->toString(), path));
}

HTTPFactoryBase::VerificationResult HTTPFactoryBase::verifySignedJSON(
    const std::string& envelope) const {
  // Nonzero verifyWithoutKey selects the overload without a key; otherwise the envelope must
  // verify against the peer's public key.
  if (verifyWithoutKey != 0) return SignedJSONService::verifySignedJSON(envelope);
  return SignedJSONService::verifySignedJSON(verificationPublicKey, envelope);
}

void HTTPFactoryBase::checkStatusCode(std::uint16_t status) {
  // Only exactly 200 passes; 201 or 204 throw as well.
  if (status != 200) {
    throw exception::HTTPCommunicationException("HTTP response has error status code: " +
                                                std::to_string(status));
  }
}

void HTTPFactoryBase::requireObject(const HTTPObjectPtr& object) {
  if (object == nullptr) throw exception::IllegalArgumentException("HTTP object is null");
}

void HTTPFactoryBase::checkContentType(const HTTPObjectPtr& object) {
  requireObject(object);
  const auto header = object->getHeader(kContentTypeHeader);
  if (!header) {
    throw exception::HTTPCommunicationException("HTTP request/response has no content type set");
  }
  // The first value is lowered before the search, so "Application/JSON; charset=utf-8" passes.
  const std::string value = StringUtil::toLower(header->getFirstValue());
  if (!StringUtil::contains(value, kJSONMediaType)) {
    throw exception::HTTPCommunicationException(
        "HTTP request/response has invalid content type: " + value);
  }
}

void HTTPFactoryBase::addJSONContentHeaders(const HTTPObjectPtr& object) {
  requireObject(object);
  // Either header already present is an error, so a second call on the same message throws.
  if (object->hasHeader(kContentTypeHeader) || object->hasHeader(kAcceptHeader)) {
    throw exception::IllegalStateException("Content type headers are already set");
  }
  object->addHeader(HTTPHeader(kContentTypeHeader, kJSONMediaType));
  object->addHeader(HTTPHeader(kAcceptHeader, kJSONMediaType));
}

void HTTPFactoryBase::addVersionHeader(const HTTPObjectPtr& object) const {
  requireObject(object);
  if (object->hasHeader(kVersionHeader)) {
    throw exception::IllegalStateException("ZRB version header is already set");
  }
  object->addHeader(HTTPHeader(kVersionHeader, version));
}

void HTTPFactoryBase::throwIfErrorObject(const std::string& text) {
  // Only the main-object name is read first, so an ordinary document costs a name scan, not a full
  // parse; an error document is parsed in full and its code and message are thrown.
  if (extractMainObjectName(text) != JSONErrorObject::mainObjectName()) return;
  JSONErrorObject error;
  error.fromText(text);
  throw exception::JSONErrorException(error.getCode(), error.getMessage());
}

std::string HTTPFactoryBase::getSignedMainObjectName(const RequestPtr& request,
                                                     const Body& body) const {
  // The content type is checked before verification, so a body that is not JSON is rejected before
  // any signature check.
  checkContentType(request);
  return extractMainObjectName(verifySignedJSON(bodyText(body)).getBodyAsString());
}

HTTPFactoryBase::ResponsePtr HTTPFactoryBase::createErrorResponse(
    const RequestPtr& request, std::uint64_t code, const std::string& message) const {
  if (request == nullptr) {
    throw exception::IllegalArgumentException(
        "Cannot create error HTTP response for a request when it is null");
  }
  // The error document is signed like any other response, so the peer verifies it before reading
  // its code.
  auto error = std::make_shared<JSONErrorObject>();
  error->setCode(code);
  error->setMessage(message);
  return buildSignedResponse(request, error);
}

HTTPFactoryBase::RequestPtr HTTPFactoryBase::createSignedRequest(
    const URLPtr& url, const std::shared_ptr<const JSONObjectBase>& document) const {
  if (url == nullptr) {
    throw exception::IllegalArgumentException("Cannot create HTTP request when url is null");
  }
  if (document == nullptr) {
    throw exception::IllegalArgumentException(
        "Cannot create HTTP request when json request is null");
  }
  // Always a POST. Each header step throws if its header is already present on the new request.
  auto request = HTTPFactory::createRequest(quarn::io::proto::HTTPMethod::kPost, url);
  addJSONContentHeaders(request);
  addVersionHeader(request);
  // The document's text is what gets signed; the envelope becomes the body as bytes.
  const std::string envelope = SignedJSONService::signJSON(signingKeyPair, document->toText());
  request->setBody(Body(envelope.begin(), envelope.end()));
  return request;
}

HTTPFactoryBase::VerificationResult HTTPFactoryBase::verifySignedResponse(
    const ResponsePtr& response, const Body& body) const {
  if (response == nullptr) {
    throw exception::IllegalArgumentException("Cannot parse HTTP response when it is null");
  }
  // Order matters: a status other than 200 fails before the body is looked at, and the error
  // document is acted on only after its signature has verified.
  checkStatusCode(response->getStatusCode());
  checkContentType(response);
  auto result = verifySignedJSON(bodyText(body));
  throwIfErrorObject(result.getBodyAsString());
  return result;
}

HTTPFactoryBase::ResponsePtr HTTPFactoryBase::buildSignedResponse(
    const RequestPtr& request, const std::shared_ptr<const JSONObjectBase>& document) const {
  if (request == nullptr) {
    throw exception::IllegalArgumentException(
        "Cannot create HTTP response for a request when it is null");
  }
  if (document == nullptr) {
    throw exception::IllegalArgumentException(
        "Cannot create HTTP response for a request when json response data is null");
  }
  auto response = HTTPFactory::createResponse(request);
  addJSONContentHeaders(response);
  const std::string envelope = SignedJSONService::signJSON(signingKeyPair, document->toText());
  response->setBody(quarn::base::BytesView::fromString(envelope));
  return response;
}

// Only presence and content type are checked here; verification happens afterwards in
// readSignedRequest.
void HTTPFactoryBase::checkSignedRequest(const RequestPtr& request) {
  if (request == nullptr) {
    throw exception::IllegalArgumentException("Cannot parse HTTP request when it is null");
  }
  checkContentType(request);
}

// Copies the body bytes into a std::string, because the verifier takes text.
std::string HTTPFactoryBase::bodyText(const Body& body) {
  return std::string(body.begin(), body.end());
}

}  // namespace zrb::io
