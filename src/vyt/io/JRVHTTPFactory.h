#pragma once
// Builds the signed pairing request and reads the pairing service's signed answer: requests are
// signed with the new gateway token's key pair, answers must be signed with the pairing
// service's key. Immutable after construction; any thread.

#include <memory>

#include "shared/io/HTTPFactoryBase.h"
#include "vyt/io/IJRVEnvironment.h"
#include "vyt/io/PairingJSONRequestVYT.h"
#include "vyt/io/PairingJSONResponseVYT.h"

namespace zrb::io::vyt {

class JRVHTTPFactory : public HTTPFactoryBase {
 public:
  // The base's key checks apply; no pairing URL raises zrb::exception::IllegalArgumentException
  // "JRV pairing url is null".
  JRVHTTPFactory(KeyPairPtr signingKeyPair, const std::shared_ptr<IJRVEnvironment>& environment);
  JRVHTTPFactory(const URLPtr& pairingUrl, KeyPairPtr signingKeyPair,
                 PublicKeyPtr verificationPublicKey);
  ~JRVHTTPFactory() override;

  const URLPtr& getPairingUrl() const { return pairingUrl; }

  RequestPtr createPairingRequest(
      const std::shared_ptr<const PairingJSONRequestVYT>& document) const;
  // Status 200, JSON content, a valid signature, no error document, then the checked document.
  std::shared_ptr<PairingJSONResponseVYT> parsePairingResponse(const ResponsePtr& response,
                                                               const Body& body) const;

 private:
  const URLPtr pairingUrl;
};

}  // namespace zrb::io::vyt
