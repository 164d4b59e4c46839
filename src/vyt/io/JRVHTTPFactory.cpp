/*
 * Specialises the signed HTTP factory base for the pairing service. The URL and verification key
 * come from an environment or are given directly, requests go to the URL as it stands, and answers
 * are read as pairing responses.
 */
#include "vyt/io/JRVHTTPFactory.h"

#include "shared/io/Version.h"

namespace zrb::io::vyt {

namespace {
const HTTPFactoryBase::URLPtr& requireUrl(const HTTPFactoryBase::URLPtr& url) {
  if (!url) throw exception::IllegalArgumentException("JRV pairing url is null");
  return url;
}
}  // namespace

// A null environment becomes a null URL and key instead of being dereferenced, so the target
// constructor's checks decide the error.
JRVHTTPFactory::JRVHTTPFactory(KeyPairPtr signingKeyPair,
                               const std::shared_ptr<IJRVEnvironment>& environment)
    : JRVHTTPFactory(environment ? environment->getPairingUrl() : nullptr,
                     std::move(signingKeyPair),
                     environment ? environment->getPublicKey() : nullptr) {}

JRVHTTPFactory::JRVHTTPFactory(const URLPtr& pairingUrl, KeyPairPtr signingKeyPair,
                               PublicKeyPtr verificationPublicKey)
    : HTTPFactoryBase(std::move(signingKeyPair), std::move(verificationPublicKey),
                      getVersionString(), 0),
      pairingUrl(requireUrl(pairingUrl)) {}

JRVHTTPFactory::~JRVHTTPFactory() = default;

HTTPFactoryBase::RequestPtr JRVHTTPFactory::createPairingRequest(
    const std::shared_ptr<const PairingJSONRequestVYT>& document) const {
  return createSignedRequest(pairingUrl, document);
}

std::shared_ptr<PairingJSONResponseVYT> JRVHTTPFactory::parsePairingResponse(
    const ResponsePtr& response, const Body& body) const {
  // .first keeps only the checked document from the pair that readSignedResponse returns.
  return readSignedResponse<PairingJSONResponseVYT>(response, body).first;
}

}  // namespace zrb::io::vyt
