#pragma once
// The portal's HTTP factory: the portal URL and the ACL URL derived from it, requests and
// responses signed with the gateway token's key pair and verified with the portal's signature
// key. One instance, made at start-up and shared by the ACL retriever, the main controller and
// the portal-facing endpoint; immutable, any thread.

#include <memory>
#include <string>
#include <utility>

#include "shared/io/HTTPFactoryBase.h"
#include "shared/io/SystemInformationJSONRequest.h"
#include "shared/io/SystemInformationJSONResponse.h"
#include "shared/io/TriggerJSONRequest.h"
#include "shared/io/TriggerJSONResponse.h"
#include "shared/io/acl/ACLJSONRequest.h"
#include "shared/io/acl/ACLJSONResponse.h"

namespace zrb::io {

class KVRHTTPFactory : public HTTPFactoryBase {
 public:
  static const std::string kACLPath;  // "service/corvath/v1/acl"

  KVRHTTPFactory(const URLPtr& portalURL, KeyPairPtr signingKeyPair,
                 PublicKeyPtr portalSignatureKey, std::string version);
  ~KVRHTTPFactory() override;

  const URLPtr& getPortalURL() const { return portalURL; }
  const URLPtr& getACLURL() const { return aclURL; }

  RequestPtr createACLRequest(const std::shared_ptr<const ACLJSONRequest>& document) const;
  std::pair<std::shared_ptr<ACLJSONResponse>, VerificationResult> parseACLResponse(
      const ResponsePtr& response, const Body& body) const;

  std::shared_ptr<TriggerJSONRequest> parseTriggerRequest(const RequestPtr& request,
                                                          const Body& body) const;
  std::shared_ptr<SystemInformationJSONRequest> parseSystemInformationRequest(
      const RequestPtr& request, const Body& body) const;

  ResponsePtr createSignedResponse(const RequestPtr& request,
                                   const std::shared_ptr<const TriggerJSONResponse>& document) const;
  ResponsePtr createSignedResponse(
      const RequestPtr& request,
      const std::shared_ptr<const SystemInformationJSONResponse>& document) const;

 private:
  const URLPtr portalURL;
  const URLPtr aclURL;
};

}  // namespace zrb::io
