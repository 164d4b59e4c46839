#pragma once
// Base of the factories that build and read the signed-JSON HTTP messages exchanged with the
// portal and the pairing service. It holds the key pair that signs what we send and the peer's
// key that everything we receive must be signed with, offers the steps the subclasses compose,
// and fixes the four message sequences (build a signed request, read a signed response, build a
// signed response, read a signed request) so that subclasses name only documents and URLs.
//
// A factory is immutable after construction and shared: any thread may use it at any time.
// Nothing is caught here; every failure reaches the subclass operation's caller.

#include <cstdint>
#include <memory>
#include <string>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/core/IAsymmetricPublicKey.h"
#include "quarn/core/IKeyPair.h"
#include "quarn/io/proto/IHTTPBase.h"
#include "quarn/io/proto/IHTTPRequest.h"
#include "quarn/io/proto/IHTTPResponse.h"
#include "quarn/io/proto/IURL.h"
#include "quarn/service/SignedJSONVerificationResult.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/io/JSONObjectBase.h"

namespace zrb::io {

class HTTPFactoryBase {
 public:
  static const std::string kContentTypeHeader;  // "Content-Type"
  static const std::string kAcceptHeader;       // "Accept"
  static const std::string kVersionHeader;      // "X-ZRB-Version"
  static const std::string kJSONMediaType;      // "application/json"

  using KeyPairPtr = std::shared_ptr<quarn::core::IKeyPair>;
  using PublicKeyPtr = std::shared_ptr<quarn::core::IAsymmetricPublicKey>;
  using URLPtr = std::shared_ptr<quarn::io::proto::IURL>;
  using RequestPtr = std::shared_ptr<quarn::io::proto::IHTTPRequest>;
  using ResponsePtr = std::shared_ptr<quarn::io::proto::IHTTPResponse>;
  using HTTPObjectPtr = std::shared_ptr<quarn::io::proto::IHTTPBase>;
  using Body = quarn::base::SecureBytes;
  using VerificationResult = quarn::service::SignedJSONVerificationResult;

  // Null key pair: IllegalArgumentException "Signing key pair cannot be null"; verifyWithoutKey 0
  // with a null public key: "Verification public key cannot be null".
  HTTPFactoryBase(KeyPairPtr signingKeyPair, PublicKeyPtr verificationPublicKey,
                  std::string version, int verifyWithoutKey);
  virtual ~HTTPFactoryBase();

  // The base, "/" unless the base already ends with one, then the path; an empty side gives
  // the other. Nothing else is normalised.
  static std::string joinURL(const std::string& base, const std::string& path);
  // The joined text of the base URL and the path, parsed. Null base: "URL cannot be null".
  static URLPtr createURL(const URLPtr& base, const std::string& path);

  VerificationResult verifySignedJSON(const std::string& envelope) const;
  // Anything but 200: HTTPCommunicationException "HTTP response has error status code: <n>".
  static void checkStatusCode(std::uint16_t status);
  static void checkContentType(const HTTPObjectPtr& object);
  static void addJSONContentHeaders(const HTTPObjectPtr& object);
  void addVersionHeader(const HTTPObjectPtr& object) const;
  // A verified body holding the "error" document raises JSONErrorException with its code and
  // message.
  static void throwIfErrorObject(const std::string& text);

  // Content type, verification, then the verified body's main-object name.
  std::string getSignedMainObjectName(const RequestPtr& request, const Body& body) const;
  // A signed response carrying the error document; the caller sets the status.
  ResponsePtr createErrorResponse(const RequestPtr& request, std::uint64_t code,
                                  const std::string& message) const;

  const KeyPairPtr& getSigningKeyPair() const { return signingKeyPair; }
  const PublicKeyPtr& getVerificationPublicKey() const { return verificationPublicKey; }
  const std::string& getVersion() const { return version; }

 protected:
  // Sequence 1: a signed request to `url`, unsent.
  RequestPtr createSignedRequest(const URLPtr& url,
                                 const std::shared_ptr<const JSONObjectBase>& document) const;

  // Sequence 2: status, content type, verification, error document, then the document.
  template <typename Document>
  std::pair<std::shared_ptr<Document>, VerificationResult> readSignedResponse(
      const ResponsePtr& response, const Body& body) const {
    auto result = verifySignedResponse(response, body);
    auto document = std::make_shared<Document>();
    document->fromText(result.getBodyAsString());
    return {std::move(document), std::move(result)};
  }

  // Sequence 3: a signed response to `request`; the caller sets the status.
  ResponsePtr buildSignedResponse(const RequestPtr& request,
                                  const std::shared_ptr<const JSONObjectBase>& document) const;

  // Sequence 4: content type, verification, then the document. The verification result is
  // dropped.
  template <typename Document>
  std::shared_ptr<Document> readSignedRequest(const RequestPtr& request, const Body& body) const {
    checkSignedRequest(request);
    auto document = std::make_shared<Document>();
    document->fromText(verifySignedJSON(bodyText(body)).getBodyAsString());
    return document;
  }

 private:
  // Steps 1 to 5 of sequence 2; gives the verification result.
  VerificationResult verifySignedResponse(const ResponsePtr& response, const Body& body) const;
  static void checkSignedRequest(const RequestPtr& request);
  static std::string bodyText(const Body& body);
  static void requireObject(const HTTPObjectPtr& object);

  const KeyPairPtr signingKeyPair;
  const PublicKeyPtr verificationPublicKey;
  const std::string version;
  const int verifyWithoutKey;
};

}  // namespace zrb::io
