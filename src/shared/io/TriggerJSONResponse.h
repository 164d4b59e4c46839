#pragma once
// The gateway's answer to a trigger: {"triggerResponse": {"version": 2, "success": ...,
// "message": ...}}. Same threading rules as JSONObjectBase.

#include <cstdint>
#include <string>

#include "shared/io/JSONResponseObject.h"

namespace zrb::io {

class TriggerJSONResponse : public JSONResponseObject {
 public:
  TriggerJSONResponse();
  ~TriggerJSONResponse() override;

  static const std::string& mainObjectName();
  static constexpr std::uint64_t supportedVersion() { return 2; }

  void onLoaded() override;
};

}  // namespace zrb::io
