/*
 * Backs the "triggerRequest" document: the base keeps its main object under that name and version
 * 3, and the subset accessors read and write that object through the shared public-key
 * conversions.
 */
#include "shared/io/TriggerJSONRequest.h"

#include <boost/json/value.hpp>

namespace zrb::io {

TriggerJSONRequest::TriggerJSONRequest()
    : JSONVersionableObject(mainObjectName(), supportedVersion()) {}

TriggerJSONRequest::~TriggerJSONRequest() = default;

const std::string& TriggerJSONRequest::mainObjectName() {
  static const std::string name = "triggerRequest";
  return name;
}

void TriggerJSONRequest::onLoaded() {}

std::optional<PublicKeyList> TriggerJSONRequest::getPublicKeySubset() const {
  return readPublicKeySubset(mainObject());
}

void TriggerJSONRequest::setPublicKeySubset(const PublicKeyList& keys) {
  writePublicKeyList(mainObject(), keys);
}

}  // namespace zrb::io
