#pragma once
// Builds the signed configuration request to the portal ("<portal URL>/service/corvath/v1/config")
// and reads the portal's signed answer: requests are signed with the new gateway token's key
// pair, answers must be signed with the portal key that the pairing service named. Immutable
// after construction; any thread.

#include <memory>
#include <string>

#include "shared/io/HTTPFactoryBase.h"
#include "vyt/io/ConfigJSONRequestVYT.h"
#include "vyt/io/ConfigJSONResponseVYT.h"

namespace zrb::io::vyt {

class KVRConfigHTTPFactoryVYT : public HTTPFactoryBase {
 public:
  static const std::string kConfigPath;  // "service/corvath/v1/config"

  // The base's key checks apply; a null portal URL raises "URL cannot be null".
  KVRConfigHTTPFactoryVYT(const URLPtr& portalUrl, KeyPairPtr signingKeyPair,
                          PublicKeyPtr portalPublicKey);
  ~KVRConfigHTTPFactoryVYT() override;

  const URLPtr& getPortalUrl() const { return portalUrl; }
  const URLPtr& getConfigUrl() const { return configUrl; }

  RequestPtr createConfigRequest(const std::shared_ptr<const ConfigJSONRequestVYT>& document) const;
  // Status 200, JSON content, a valid signature, no error document, then the checked document.
  std::shared_ptr<ConfigJSONResponseVYT> parseConfigResponse(const ResponsePtr& response,
                                                             const Body& body) const;

 private:
  const URLPtr portalUrl;
  const URLPtr configUrl;
};

}  // namespace zrb::io::vyt
