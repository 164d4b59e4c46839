/*
 * Builds and checks the error document, whose main object is named "error". The constructor fills
 * in "code" 0 and "message" "unknown error", so a fresh object already passes its own validate.
 * validate runs the base checks first and then the type checks of both members. The getters and
 * setters work directly on the main object.
 */
#include "shared/io/JSONErrorObject.h"

#include <boost/json/value.hpp>

#include "shared/io/JSONValidators.h"

namespace zrb::io {
namespace {

constexpr std::string_view kCodeKey = "code";
constexpr std::string_view kMessageKey = "message";

}  // namespace

JSONErrorObject::JSONErrorObject() : JSONObjectBase(mainObjectName()) {
  boost::json::object& main = mainObject();
  // The std::uint64_t literal stores the default as an unsigned integer kind rather than the
  // signed kind a plain 0 would give.
  main[kCodeKey] = std::uint64_t{0};
  main[kMessageKey] = "unknown error";
}

const std::string& JSONErrorObject::mainObjectName() {
  static const std::string name = "error";
  return name;
}

void JSONErrorObject::validate(const boost::json::object& mainObject) const {
  JSONObjectBase::validate(mainObject);
  // getUInt64 and getString throw on failure, so their return values are discarded and the calls
  // act only as checks.
  getUInt64(getMainObjectName(), mainObject, kCodeKey);
  getString(getMainObjectName(), mainObject, kMessageKey);
}

void JSONErrorObject::onLoaded() {}

std::uint64_t JSONErrorObject::getCode() const {
  return mainObject().at(kCodeKey).to_number<std::uint64_t>();
}

void JSONErrorObject::setCode(std::uint64_t code) { mainObject()[kCodeKey] = code; }

std::string JSONErrorObject::getMessage() const {
  return std::string(mainObject().at(kMessageKey).as_string());
}

void JSONErrorObject::setMessage(const std::string& message) {
  mainObject()[kMessageKey] = message;
}

}  // namespace zrb::io
