/*
 * Turns a pairing-service configuration into a ready environment: the URL is parsed and the Base64
 * key decoded once, and the getters hand out those shared objects.
 */
#include "vyt/io/JRVEnvironment.h"

#include "quarn/io/proto/HTTPFactory.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::io::vyt {

namespace {
const JRVConfiguration& requireConfiguration(
    const std::shared_ptr<const JRVConfiguration>& configuration) {
  if (!configuration) throw exception::IllegalArgumentException("jrvConfig cannot be null");
  return *configuration;
}
}  // namespace

// requireConfiguration runs in the first initialiser, so the null check comes before the key read
// dereferences configuration; this relies on pairingUrl being declared before publicKey.
JRVEnvironment::JRVEnvironment(const std::shared_ptr<const JRVConfiguration>& configuration)
    : pairingUrl(
          quarn::io::proto::HTTPFactory::parseURL(requireConfiguration(configuration).getUrl())),
      publicKey(QuarnUtil::decodePublicKey(configuration->getPublicKey())) {}

JRVEnvironment::~JRVEnvironment() = default;

std::shared_ptr<quarn::io::proto::IURL> JRVEnvironment::getPairingUrl() const { return pairingUrl; }

std::shared_ptr<quarn::core::IAsymmetricPublicKey> JRVEnvironment::getPublicKey() const {
  return publicKey;
}

}  // namespace zrb::io::vyt
