#pragma once
// The gateway's ACL request {"aclRequest": {"version": 3}}, with an optional "publicKeySubset".
// The retriever sets version 2 before sending. Same threading rules as JSONObjectBase.

#include <cstdint>
#include <optional>
#include <string>

#include "shared/io/JSONVersionableObject.h"
#include "shared/io/PublicKeyConversion.h"

namespace zrb::io {

class ACLJSONRequest : public JSONVersionableObject {
 public:
  ACLJSONRequest();
  ~ACLJSONRequest() override;

  static const std::string& mainObjectName();
  static constexpr std::uint64_t supportedVersion() { return 3; }

  void onLoaded() override;

  // Empty when absent; keys decoded without the validity check.
  std::optional<PublicKeyList> getPublicKeySubset() const;
  // A null key throws zrb::exception::IllegalArgumentException and changes nothing.
  void setPublicKeySubset(const PublicKeyList& keys);
};

}  // namespace zrb::io
