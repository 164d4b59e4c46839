/*
 * Builds the portal's requests and responses and reads the portal's messages by handing each to
 * the base class's signing and verifying helpers, with the document type fixed by the method. The
 * ACL URL is derived once from the portal URL at construction.
 */
#include "gateway/portal/KVRHTTPFactory.h"

namespace zrb::io {

const std::string KVRHTTPFactory::kACLPath = "service/corvath/v1/acl";

KVRHTTPFactory::KVRHTTPFactory(const URLPtr& portalURL, KeyPairPtr signingKeyPair,
                               PublicKeyPtr portalSignatureKey, std::string version)
    : HTTPFactoryBase(std::move(signingKeyPair), std::move(portalSignatureKey), std::move(version),
                      0),
      portalURL(portalURL),
      aclURL(createURL(portalURL, kACLPath)) {}

KVRHTTPFactory::~KVRHTTPFactory() = default;

HTTPFactoryBase::RequestPtr KVRHTTPFactory::createACLRequest(
    const std::shared_ptr<const ACLJSONRequest>& document) const {
  // Every ACL request goes to the ACL URL and is signed with the gateway's key pair.
  return createSignedRequest(aclURL, document);
}

std::pair<std::shared_ptr<ACLJSONResponse>, HTTPFactoryBase::VerificationResult>
KVRHTTPFactory::parseACLResponse(const ResponsePtr& response, const Body& body) const {
  // The parsed document comes back alongside its verification result, so a caller has to look at
  // both.
  return readSignedResponse<ACLJSONResponse>(response, body);
}

// Trigger and system information messages arrive as requests from the portal, so they are read as
// signed requests.
std::shared_ptr<TriggerJSONRequest> KVRHTTPFactory::parseTriggerRequest(const RequestPtr& request,
                                                                        const Body& body) const {
  return readSignedRequest<TriggerJSONRequest>(request, body);
}

std::shared_ptr<SystemInformationJSONRequest> KVRHTTPFactory::parseSystemInformationRequest(
    const RequestPtr& request, const Body& body) const {
  return readSignedRequest<SystemInformationJSONRequest>(request, body);
}

// The overloads differ only in document type, which picks the response that gets signed.
HTTPFactoryBase::ResponsePtr KVRHTTPFactory::createSignedResponse(
    const RequestPtr& request, const std::shared_ptr<const TriggerJSONResponse>& document) const {
  return buildSignedResponse(request, document);
}

HTTPFactoryBase::ResponsePtr KVRHTTPFactory::createSignedResponse(
    const RequestPtr& request,
    const std::shared_ptr<const SystemInformationJSONResponse>& document) const {
  return buildSignedResponse(request, document);
}

}  // namespace zrb::io
