#pragma once
// The pairing service's answer: {"pairingResponse": {"version": 2, "success": ..., "message":
// ..., "portalUrl": "...", "portalPublicKey": "<Base64 key>"}}, the last two optional (a refusal
// carries neither). Same threading rules as JSONObjectBase.

#include <cstdint>
#include <memory>
#include <string>

#include "quarn/core/IAsymmetricPublicKey.h"
#include "shared/io/JSONResponseObject.h"

namespace zrb::io::vyt {

class PairingJSONResponseVYT : public JSONResponseObject {
 public:
  PairingJSONResponseVYT();
  ~PairingJSONResponseVYT() override;

  static const std::string& mainObjectName();
  static constexpr std::uint64_t supportedVersion() { return 2; }

  // The response checks, then, when present, "portalUrl" a string and "portalPublicKey" a string
  // holding a valid key.
  void validate(const boost::json::object& mainObject) const override;
  void onLoaded() override;

  // Absent members raise zrb::exception::IllegalStateException "<member> is not specified in
  // pairingResponse".
  std::string getPortalUrl() const;
  void setPortalUrl(const std::string& url);
  std::shared_ptr<quarn::core::IAsymmetricPublicKey> getPortalPublicKey() const;
  void setPortalPublicKey(const std::shared_ptr<quarn::core::IAsymmetricPublicKey>& key);
};

}  // namespace zrb::io::vyt
