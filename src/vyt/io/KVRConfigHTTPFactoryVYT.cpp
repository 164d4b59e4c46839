/*
 * Specialises the signed HTTP factory base for the portal's configuration exchange. The config URL
 * is derived once from the portal URL and kConfigPath, each request is signed to it, and answers
 * are read as configuration responses.
 */
#include "vyt/io/KVRConfigHTTPFactoryVYT.h"

#include "shared/io/Version.h"

namespace zrb::io::vyt {

const std::string KVRConfigHTTPFactoryVYT::kConfigPath = "service/corvath/v1/config";

KVRConfigHTTPFactoryVYT::KVRConfigHTTPFactoryVYT(const URLPtr& portalUrl, KeyPairPtr signingKeyPair,
                                                 PublicKeyPtr portalPublicKey)
    : HTTPFactoryBase(std::move(signingKeyPair), std::move(portalPublicKey), getVersionString(), 0),
      portalUrl(portalUrl),
      configUrl(createURL(portalUrl, kConfigPath)) {}

KVRConfigHTTPFactoryVYT::~KVRConfigHTTPFactoryVYT() = default;

HTTPFactoryBase::RequestPtr KVRConfigHTTPFactoryVYT::createConfigRequest(
    const std::shared_ptr<const ConfigJSONRequestVYT>& document) const {
  return createSignedRequest(configUrl, document);
}

std::shared_ptr<ConfigJSONResponseVYT> KVRConfigHTTPFactoryVYT::parseConfigResponse(
    const ResponsePtr& response, const Body& body) const {
  return readSignedResponse<ConfigJSONResponseVYT>(response, body).first;
}

}  // namespace zrb::io::vyt
