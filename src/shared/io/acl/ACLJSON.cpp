/*
 * Writes an ACL in the stored form and reads either the stored form or a whole portal response
 * back into an ACL. The value_from and value_to conversions carry the logic, and aclToText and
 * aclFromText wrap them with serialisation and the strict parse.
 */
#include "shared/io/acl/ACLJSON.h"

#include <optional>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>
#include <boost/system/system_error.hpp>

#include "shared/exception/IllegalArgumentException.h"
#include "shared/io/JSONValidators.h"
#include "shared/io/acl/ACLAccessMapJSON.h"
#include "shared/io/acl/ACLJSONReading.h"
#include "shared/io/acl/ACLJSONResponse.h"

namespace zrb::io {
namespace {

// The catch covers only system_error. The JSON library's errors anywhere in the stored form become
// a validation error named "acl" with the code's description, while other exceptions, such as the
// version check's, pass through.
std::shared_ptr<acl::ACL> readStoredForm(const boost::json::value& value) {
  try {
    const boost::json::object& stored = requireObject(value);
    validateACLVersion(stored);
    auto accessMap =
        boost::json::value_to<acl::ACLAccessMap>(requireMember(stored, kACLContentKey));
    // An absent "timestamp" gives an ACL without one; a present one must convert to a signed
    // 64-bit integer, read as milliseconds.
    const boost::json::value* timestamp = stored.if_contains(kTimestampKey);
    if (timestamp == nullptr) {
      return std::make_shared<acl::ACL>(accessMap);
    }
    return std::make_shared<acl::ACL>(
        accessMap,
        quarn::base::TimeStamp::fromMilliseconds(boost::json::value_to<std::int64_t>(*timestamp)));
  } catch (const boost::system::system_error& e) {
    throwValidationError(
        std::string(kStoredACLName),
        "Error occurred during deserialization of the ACL object. " + describeJSONError(e.code()));
  }
}

std::shared_ptr<acl::ACL> readResponse(const boost::json::object& document) {
  // Through the document's own text reader, so that a response found here passes exactly the
  // checks of one received from the portal.
  ACLJSONResponse response;
  // The object is serialised and parsed again because the response class is loaded from text, not
  // from a parsed value.
  response.fromText(boost::json::serialize(document));
  return response.getACL();
}

}  // namespace

std::string aclToText(const std::shared_ptr<acl::ACL>& acl) {
  if (!acl) {
    throw exception::IllegalArgumentException("Null ACL is passed to the serialization procedure.");
  }
  return boost::json::serialize(boost::json::value_from(acl));
}

std::shared_ptr<acl::ACL> aclFromText(const std::string& text) {
  // The error name covers both accepted forms, e.g. "acl or aclResponse".
  const boost::json::value parsed =
      parseACLText(text, std::string(kStoredACLName) + " or " + ACLJSONResponse::mainObjectName());
  return boost::json::value_to<std::shared_ptr<acl::ACL>>(parsed);
}

}  // namespace zrb::io

namespace zrb::acl {

void tag_invoke(const boost::json::value_from_tag&, boost::json::value& json,
                const std::shared_ptr<ACL>& acl) {
  if (!acl) {
    throw exception::IllegalArgumentException("Null ACL is passed to the serialization procedure.");
  }
  // Built on the output value's storage so moving it into the top-level object below keeps its
  // blocks rather than copying them.
  boost::json::object stored(json.storage());
  stored[io::kVersionKey] = io::kStoredFormVersion;
  if (const std::optional<quarn::base::TimeStamp> timestamp = acl->getTimestamp()) {
    stored[io::kTimestampKey] = timestamp->getRawValue();
  }
  boost::json::value& acls = stored[io::kACLContentKey];
  boost::json::value_from(acl->getAccessMap(), acls);
  boost::json::object& top = json.emplace_object();
  top[io::kStoredACLName] = std::move(stored);
}

std::shared_ptr<ACL> tag_invoke(const boost::json::value_to_tag<std::shared_ptr<ACL>>&,
                                const boost::json::value& json) {
  const boost::json::object& top = io::requireObject(json);
  // A top-level "acl" member selects the stored form; any other object, e.g. {"aclResponse":
  // {...}}, goes to the response reader.
  if (const boost::json::value* stored = top.if_contains(io::kStoredACLName)) {
    return io::readStoredForm(*stored);
  }
  return io::readResponse(top);
}

}  // namespace zrb::acl
