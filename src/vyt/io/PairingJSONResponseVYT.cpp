/*
 * Defines the pairing service's answer: the response base checks plus an optional portal URL and
 * portal key. validate checks these members only when present, so a refusal without them still
 * loads. The getters require both members and raise IllegalStateException when one is missing. The
 * setters write the URL as text and the key in its Base64 encoding.
 */
#include "vyt/io/PairingJSONResponseVYT.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "shared/exception/IllegalStateException.h"
#include "shared/io/JSONValidators.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::io::vyt {

namespace {
constexpr const char* kPortalUrlKey = "portalUrl";
constexpr const char* kPortalPublicKeyKey = "portalPublicKey";
}  // namespace

PairingJSONResponseVYT::PairingJSONResponseVYT()
    : JSONResponseObject(mainObjectName(), supportedVersion()) {}

PairingJSONResponseVYT::~PairingJSONResponseVYT() = default;

const std::string& PairingJSONResponseVYT::mainObjectName() {
  static const std::string name = "pairingResponse";
  return name;
}

void PairingJSONResponseVYT::validate(const boost::json::object& mainObject) const {
  JSONResponseObject::validate(mainObject);
  if (mainObject.contains(kPortalUrlKey)) {
    getString(getMainObjectName(), mainObject, kPortalUrlKey);
  }
  if (mainObject.contains(kPortalPublicKeyKey)) {
    getString(getMainObjectName(), mainObject, kPortalPublicKeyKey);
    // Decoding during validation rejects a key text that is a string but not a usable key, before
    // any caller asks for it.
    parsePublicKey(getMainObjectName(), mainObject.at(kPortalPublicKeyKey));
  }
}

void PairingJSONResponseVYT::onLoaded() {}

std::string PairingJSONResponseVYT::getPortalUrl() const {
  const boost::json::value* url = mainObject().if_contains(kPortalUrlKey);
  if (url == nullptr) {
    throw exception::IllegalStateException("portalUrl is not specified in " + mainObjectName());
  }
  // as_string does not throw on a validated document, because a present portalUrl was checked to
  // be a string.
  return std::string(url->as_string());
}

void PairingJSONResponseVYT::setPortalUrl(const std::string& url) {
  mainObject()[kPortalUrlKey] = url;
}

std::shared_ptr<quarn::core::IAsymmetricPublicKey> PairingJSONResponseVYT::getPortalPublicKey()
    const {
  const boost::json::value* key = mainObject().if_contains(kPortalPublicKeyKey);
  if (key == nullptr) {
    throw exception::IllegalStateException("portalPublicKey is not specified in " +
                                           mainObjectName());
  }
  // Decodes afresh on every call, so each caller gets its own key object built from the stored
  // text.
  return QuarnUtil::decodePublicKey(key->as_string());
}

void PairingJSONResponseVYT::setPortalPublicKey(
    const std::shared_ptr<quarn::core::IAsymmetricPublicKey>& key) {
  mainObject()[kPortalPublicKeyKey] = QuarnUtil::encodePublicKey(key);
}

}  // namespace zrb::io::vyt
