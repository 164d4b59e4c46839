#pragma once
// The portal's trigger request {"triggerRequest": {"version": 3, "publicKeySubset": [...]}}: fetch
// the ACL now. "publicKeySubset" is optional and carried, not checked, when read. Same threading
// rules as JSONObjectBase.

#include <cstdint>
#include <optional>
#include <string>

#include "shared/io/JSONVersionableObject.h"
#include "shared/io/PublicKeyConversion.h"

namespace zrb::io {

class TriggerJSONRequest : public JSONVersionableObject {
 public:
  TriggerJSONRequest();
  ~TriggerJSONRequest() override;

  static const std::string& mainObjectName();
  static constexpr std::uint64_t supportedVersion() { return 3; }

  void onLoaded() override;

  // Empty when absent; keys decoded without the validity check. A malformed member raises the
  // JSON library's error or zrb::exception::JSONParsingException.
  std::optional<PublicKeyList> getPublicKeySubset() const;
  // A null key throws zrb::exception::IllegalArgumentException and changes nothing.
  void setPublicKeySubset(const PublicKeyList& keys);
};

}  // namespace zrb::io
