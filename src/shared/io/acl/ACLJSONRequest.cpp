/*
 * Backs the "aclRequest" document: the base holds its main object under that name and version 3,
 * and the optional key subset is read and written through the shared public-key conversions.
 */
#include "shared/io/acl/ACLJSONRequest.h"

#include <boost/json/value.hpp>

namespace zrb::io {

ACLJSONRequest::ACLJSONRequest() : JSONVersionableObject(mainObjectName(), supportedVersion()) {}

ACLJSONRequest::~ACLJSONRequest() = default;

const std::string& ACLJSONRequest::mainObjectName() {
  static const std::string name = "aclRequest";
  return name;
}

void ACLJSONRequest::onLoaded() {}

std::optional<PublicKeyList> ACLJSONRequest::getPublicKeySubset() const {
  return readPublicKeySubset(mainObject());
}

void ACLJSONRequest::setPublicKeySubset(const PublicKeyList& keys) {
  writePublicKeyList(mainObject(), keys);
}

}  // namespace zrb::io
