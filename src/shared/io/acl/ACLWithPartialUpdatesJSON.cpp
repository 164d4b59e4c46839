/*
 * Converts an ACL with partial updates to and from compact JSON text. Writing builds the nested
 * objects directly from the ACL's getters. Reading parses the text, then readDocument walks the
 * main object: it checks its version and converts the full access map, the optional top-level
 * timestamp and each update. Conversion errors that surface as boost system_error are caught at
 * the one reading entry point and rethrown as validation errors under the document's name.
 */
#include "shared/io/acl/ACLWithPartialUpdatesJSON.h"

#include <cstdint>
#include <utility>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>
#include <boost/system/system_error.hpp>

#include "shared/exception/IllegalArgumentException.h"
#include "shared/io/JSONValidators.h"
#include "shared/io/acl/ACLAccessMapJSON.h"
#include "shared/io/acl/ACLJSONReading.h"

namespace zrb::io {
namespace {

constexpr std::string_view kUpdatesKey = "partialACLUpdates";

// throwValidationError takes a std::string, so the view is copied once into a function-local
// static.
const std::string& documentName() {
  static const std::string name(kACLWithPartialUpdatesName);
  return name;
}

// A member that cannot be converted to int64 raises boost system_error, which partialAclFromText
// turns into a validation error.
quarn::base::TimeStamp readTimestamp(const boost::json::value& value) {
  return quarn::base::TimeStamp::fromMilliseconds(boost::json::value_to<std::int64_t>(value));
}

std::shared_ptr<acl::ACLWithPartialUpdates> readDocument(const boost::json::value& document) {
  const boost::json::object& top = requireObject(document);
  const boost::json::object& main = requireObject(requireMember(top, kACLWithPartialUpdatesName));
  validateACLVersion(main);
  auto accessMap = boost::json::value_to<acl::ACLAccessMap>(requireMember(main, kACLContentKey));
  // Stays default-constructed when the top-level "timestamp" is absent.
  quarn::base::TimeStamp timestamp;
  if (const boost::json::value* member = main.if_contains(kTimestampKey)) {
    timestamp = readTimestamp(*member);
  }
  acl::PartialACLUpdates updates;
  for (const boost::json::value& element : requireArray(requireMember(main, kUpdatesKey))) {
    const boost::json::object& update = requireObject(element);
    auto updateMap =
        boost::json::value_to<acl::ACLAccessMap>(requireMember(update, kACLContentKey));
    const quarn::base::TimeStamp updateTime = readTimestamp(requireMember(update, kTimestampKey));
    // After any update of equal time, so that the array order decides among them.
    updates.insert(acl::PartialACLUpdate(std::move(updateMap), updateTime));
  }
  return std::make_shared<acl::ACLWithPartialUpdates>(std::move(accessMap), std::move(updates),
                                                      timestamp);
}

}  // namespace

std::string partialAclToText(const std::shared_ptr<acl::ACLWithPartialUpdates>& acl) {
  if (!acl) {
    throw exception::IllegalArgumentException("Null ACL is passed to the serialization procedure.");
  }
  boost::json::object main;
  main[kVersionKey] = kStoredFormVersion;
  // Timestamps are written as raw values and read back through readTimestamp.
  main[kTimestampKey] = acl->getTimestamp()->getRawValue();
  boost::json::value_from(acl->getAccessMap(), main[kACLContentKey]);
  boost::json::array updates;
  // Reserving the count up front avoids regrowing the array; the elements keep the order in which
  // the ACL's update collection iterates.
  updates.reserve(acl->getPartialUpdates().size());
  for (const acl::PartialACLUpdate& update : acl->getPartialUpdates()) {
    boost::json::object element;
    element[kTimestampKey] = update.getTimestamp().getRawValue();
    boost::json::value_from(update.getAccessMap(), element[kACLContentKey]);
    updates.emplace_back(std::move(element));
  }
  main[kUpdatesKey] = std::move(updates);
  boost::json::object top;
  top[kACLWithPartialUpdatesName] = std::move(main);
  // serialize emits no whitespace, which gives the compact form.
  return boost::json::serialize(top);
}

std::shared_ptr<acl::ACLWithPartialUpdates> partialAclFromText(const std::string& text) {
  // Text that is not JSON fails inside parseACLText, before the try block below.
  const boost::json::value parsed = parseACLText(text, documentName());
  try {
    return readDocument(parsed);
  } catch (const boost::system::system_error& e) {
    throwValidationError(documentName(), describeJSONError(e.code()));
  }
}

}  // namespace zrb::io
