/*
 * Builds and reads the portal's ACL response document. The constructor seeds an empty "acls"
 * object, and validate checks every company when a document is read. The getters convert "acls"
 * into an access map or a new ACL. setACL and setPublicKeySubset write into the same main object
 * that mainObject() exposes, so later reads see what was written.
 */
#include "shared/io/acl/ACLJSONResponse.h"

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

#include "shared/exception/IllegalArgumentException.h"
#include "shared/io/JSONValidators.h"
#include "shared/io/acl/ACLAccessMapJSON.h"
#include "shared/io/acl/ACLJSONReading.h"

namespace zrb::io {
namespace {

// Label passed to checkArrayOfStrings, so a failure names the rule-name arrays rather than a JSON
// key.
constexpr std::string_view kRuleNamesLabel = "rules names";

}  // namespace

ACLJSONResponse::ACLJSONResponse() : JSONResponseObject(mainObjectName(), supportedVersion()) {
  // Seeds "acls" so that a response built here and never given an ACL still carries the member
  // validate requires.
  mainObject()[kACLContentKey] = boost::json::object();
}

ACLJSONResponse::~ACLJSONResponse() = default;

const std::string& ACLJSONResponse::mainObjectName() {
  static const std::string name = "aclResponse";
  return name;
}

void ACLJSONResponse::validate(const boost::json::object& mainObject) const {
  // The base response checks run first, so a wrong version fails before any company is inspected.
  JSONResponseObject::validate(mainObject);
  const std::string& name = getMainObjectName();
  const boost::json::object& acls = getObject(name, mainObject, kACLContentKey);
  for (const boost::json::key_value_pair& member : acls) {
    const boost::json::object* company = member.value().if_object();
    if (company == nullptr) {
      throwValidationError(name, "company member is not an object");
    }
    const boost::json::object& rules = getObject(name, *company, kRulesKey);
    const boost::json::object& access = getObject(name, *company, kAccessKey);
    checkRules(name, rules, kHostKey, kPortKey);
    for (const boost::json::key_value_pair& entry : access) {
      const boost::json::array* ruleNames = entry.value().if_array();
      if (ruleNames == nullptr) {
        throwValidationError(name, "access rules is not an array");
      }
      // Each access entry is checked only for its shape, an array of strings.
      checkArrayOfStrings(name, *ruleNames, kRuleNamesLabel);
    }
  }
}

void ACLJSONResponse::onLoaded() {}

acl::ACLAccessMap ACLJSONResponse::getACLAccessMap() const {
  // Reads "acls" afresh on each call with nothing cached, so companies written by setACL show up
  // at once.
  return boost::json::value_to<acl::ACLAccessMap>(mainObject().at(kACLContentKey));
}

std::shared_ptr<acl::ACL> ACLJSONResponse::getACL() const {
  return std::make_shared<acl::ACL>(getACLAccessMap());
}

void ACLJSONResponse::setACL(const std::shared_ptr<acl::ACL>& acl) {
  if (!acl) {
    throw exception::IllegalArgumentException("cannot set null acl to ACL json response");
  }
  boost::json::value& acls = getOrCreateObjectMember(std::string(kACLContentKey));
  writeACLCompanies(acl->getAccessMap(), acls.as_object());
}

std::optional<PublicKeyList> ACLJSONResponse::getPublicKeySubset() const {
  return readPublicKeySubset(mainObject());
}

void ACLJSONResponse::setPublicKeySubset(const PublicKeyList& keys) {
  writePublicKeyList(mainObject(), keys);
}

}  // namespace zrb::io
