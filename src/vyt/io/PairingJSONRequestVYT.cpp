/*
 * Defines the pairing request: a versioned document with a setup key and the gateway's public key
 * as Base64 text. Construction seeds both with empty strings, the setters replace them, and
 * validate also decodes the key. A document that passes validation therefore carries a key that
 * decodes.
 */
#include "vyt/io/PairingJSONRequestVYT.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "shared/io/JSONValidators.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::io::vyt {

namespace {
constexpr const char* kSetupKeyKey = "setupKey";
constexpr const char* kGatewayPublicKeyKey = "gatewayPublicKey";
}  // namespace

PairingJSONRequestVYT::PairingJSONRequestVYT()
    : JSONVersionableObject(mainObjectName(), supportedVersion()) {
  // The empty seeds let the getters run on a fresh object; getGatewayPublicKey turns the empty key
  // text into null.
  mainObject()[kSetupKeyKey] = "";
  mainObject()[kGatewayPublicKeyKey] = "";
}

PairingJSONRequestVYT::~PairingJSONRequestVYT() = default;

const std::string& PairingJSONRequestVYT::mainObjectName() {
  static const std::string name = "pairingRequest";
  return name;
}

void PairingJSONRequestVYT::validate(const boost::json::object& mainObject) const {
  JSONVersionableObject::validate(mainObject);
  getString(getMainObjectName(), mainObject, kSetupKeyKey);
  getString(getMainObjectName(), mainObject, kGatewayPublicKeyKey);
  parsePublicKey(getMainObjectName(), mainObject.at(kGatewayPublicKeyKey));
}

void PairingJSONRequestVYT::onLoaded() {}

std::string PairingJSONRequestVYT::getSetupKey() const {
  return std::string(mainObject().at(kSetupKeyKey).as_string());
}

void PairingJSONRequestVYT::setSetupKey(const std::string& setupKey) {
  mainObject()[kSetupKeyKey] = setupKey;
}

std::shared_ptr<quarn::core::IAsymmetricPublicKey> PairingJSONRequestVYT::getGatewayPublicKey()
    const {
  const boost::json::string* text = mainObject().at(kGatewayPublicKeyKey).if_string();
  // Both a JSON null from setGatewayPublicKey(nullptr) and the empty seed give a null key instead
  // of reaching the decoder.
  if (text == nullptr || text->empty()) return nullptr;
  return QuarnUtil::decodePublicKey(*text);
}

void PairingJSONRequestVYT::setGatewayPublicKey(
    const std::shared_ptr<quarn::core::IAsymmetricPublicKey>& key) {
  if (key) {
    mainObject()[kGatewayPublicKeyKey] = QuarnUtil::encodePublicKey(key);
  } else {
    mainObject()[kGatewayPublicKeyKey] = nullptr;
  }
}

}  // namespace zrb::io::vyt
