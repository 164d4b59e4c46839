/*
 * Adds "success" and "message" on top of the versioned document. The constructor sets true and
 * "OK" after whatever the versioned base has placed in the main object. validate runs the version
 * checks first and then the two type checks. The accessors read and write the two members
 * directly, and setFailure writes both at once.
 */
#include "shared/io/JSONResponseObject.h"

#include <boost/json/value.hpp>

#include "shared/io/JSONValidators.h"

namespace zrb::io {
namespace {

constexpr std::string_view kSuccessKey = "success";
constexpr std::string_view kMessageKey = "message";

}  // namespace

JSONResponseObject::JSONResponseObject(std::string_view name, std::uint64_t maxVersion)
    : JSONVersionableObject(name, maxVersion) {
  boost::json::object& main = mainObject();
  // New keys are appended, so these follow the base's members and come before any member a
  // subclass adds afterwards.
  main[kSuccessKey] = true;
  main[kMessageKey] = "OK";
}

void JSONResponseObject::validate(const boost::json::object& mainObject) const {
  JSONVersionableObject::validate(mainObject);
  getBool(getMainObjectName(), mainObject, kSuccessKey);
  getString(getMainObjectName(), mainObject, kMessageKey);
}

// as_bool throws when the kind is not bool; validate and the setters keep this member a bool.
bool JSONResponseObject::isSuccessful() const { return mainObject().at(kSuccessKey).as_bool(); }

void JSONResponseObject::setSuccessful(bool successful) { mainObject()[kSuccessKey] = successful; }

std::string JSONResponseObject::getMessage() const {
  return std::string(mainObject().at(kMessageKey).as_string());
}

void JSONResponseObject::setMessage(const std::string& message) {
  mainObject()[kMessageKey] = message;
}

void JSONResponseObject::setFailure(const std::string& message) {
  boost::json::object& main = mainObject();
  main[kSuccessKey] = false;
  main[kMessageKey] = message;
}

}  // namespace zrb::io
