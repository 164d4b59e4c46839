/*
 * Defines the portal configuration request as a versioned document named "configRequest", with no
 * members beyond those its base supplies.
 */
#include "vyt/io/ConfigJSONRequestVYT.h"

namespace zrb::io::vyt {

ConfigJSONRequestVYT::ConfigJSONRequestVYT()
    : JSONVersionableObject(mainObjectName(), supportedVersion()) {}

ConfigJSONRequestVYT::~ConfigJSONRequestVYT() = default;

const std::string& ConfigJSONRequestVYT::mainObjectName() {
  static const std::string name = "configRequest";
  return name;
}

void ConfigJSONRequestVYT::onLoaded() {}

}  // namespace zrb::io::vyt
