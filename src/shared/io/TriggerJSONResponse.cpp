/*
 * Backs the "triggerResponse" document; the base class is given its name and version 2, and
 * nothing is derived after loading.
 */
#include "shared/io/TriggerJSONResponse.h"

namespace zrb::io {

TriggerJSONResponse::TriggerJSONResponse()
    : JSONResponseObject(mainObjectName(), supportedVersion()) {}

TriggerJSONResponse::~TriggerJSONResponse() = default;

const std::string& TriggerJSONResponse::mainObjectName() {
  static const std::string name = "triggerResponse";
  return name;
}

void TriggerJSONResponse::onLoaded() {}

}  // namespace zrb::io
