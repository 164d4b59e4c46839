#pragma once
// The pairing request: {"pairingRequest": {"version": 2, "setupKey": "...", "gatewayPublicKey":
// "<Base64 key>"}}. The setup key is a secret of the administrator: it travels only in this
// document's signed text and is never logged. Same threading rules as JSONObjectBase.

#include <cstdint>
#include <memory>
#include <string>

#include "quarn/core/IAsymmetricPublicKey.h"
#include "shared/io/JSONVersionableObject.h"

namespace zrb::io::vyt {

class PairingJSONRequestVYT : public JSONVersionableObject {
 public:
  PairingJSONRequestVYT();
  ~PairingJSONRequestVYT() override;

  static const std::string& mainObjectName();
  static constexpr std::uint64_t supportedVersion() { return 2; }

  // The version checks, "setupKey" a string, "gatewayPublicKey" a string holding a valid key.
  void validate(const boost::json::object& mainObject) const override;
  void onLoaded() override;

  std::string getSetupKey() const;
  void setSetupKey(const std::string& setupKey);
  // Null for an empty text.
  std::shared_ptr<quarn::core::IAsymmetricPublicKey> getGatewayPublicKey() const;
  // A null key is written as JSON null.
  void setGatewayPublicKey(const std::shared_ptr<quarn::core::IAsymmetricPublicKey>& key);
};

}  // namespace zrb::io::vyt
