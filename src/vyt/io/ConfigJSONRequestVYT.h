#pragma once
// The portal configuration request: {"configRequest": {"version": 2}}. Same threading rules as
// JSONObjectBase.

#include <cstdint>
#include <string>

#include "shared/io/JSONVersionableObject.h"

namespace zrb::io::vyt {

class ConfigJSONRequestVYT : public JSONVersionableObject {
 public:
  ConfigJSONRequestVYT();
  ~ConfigJSONRequestVYT() override;

  static const std::string& mainObjectName();
  static constexpr std::uint64_t supportedVersion() { return 2; }

  void onLoaded() override;
};

}  // namespace zrb::io::vyt
