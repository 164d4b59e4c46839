/*
 * Keeps the "version" member of a document's main object inside the range 1 to maxVersion. The
 * constructor stamps a new document with maxVersion, validate reads the member back after the base
 * checks, and setVersion runs the same range check before it writes.
 */
#include "shared/io/JSONVersionableObject.h"

#include <boost/json/value.hpp>

#include "shared/exception/UnsupportedVersionException.h"
#include "shared/io/JSONValidators.h"

namespace zrb::io {
namespace {

constexpr std::string_view kVersionKey = "version";

}  // namespace

JSONVersionableObject::JSONVersionableObject(std::string_view name, std::uint64_t maxVersion)
    : JSONObjectBase(name), maxVersion(maxVersion) {
  // A new document starts at the newest version this class knows.
  mainObject()[kVersionKey] = maxVersion;
}

void JSONVersionableObject::validate(const boost::json::object& mainObject) const {
  JSONObjectBase::validate(mainObject);
  // validateVersion is virtual, so a subclass that narrows the accepted range is honoured both
  // here and in setVersion.
  validateVersion(getUInt64(getMainObjectName(), mainObject, kVersionKey));
}

void JSONVersionableObject::validateVersion(std::uint64_t version) const {
  checkVersion(version, 1, maxVersion);
}

std::uint64_t JSONVersionableObject::getVersion() const {
  // No range check here: the value is whatever the document holds at the moment.
  return mainObject().at(kVersionKey).to_number<std::uint64_t>();
}

void JSONVersionableObject::setVersion(std::uint64_t version) {
  validateVersion(version);
  mainObject()[kVersionKey] = version;
}

void JSONVersionableObject::checkVersion(std::uint64_t version, std::uint64_t min,
                                         std::uint64_t max) const {
  // Example: with min 1 and max 3, the versions 0 and 4 throw and 1, 2 and 3 pass; both bounds are
  // inclusive.
  if (version < min || version > max) {
    throw exception::UnsupportedVersionException(
        version, "error validating " + getMainObjectName() + " json: unsupported version " +
                     std::to_string(version));
  }
}

std::uint64_t JSONVersionableObject::getMaxVersion() const { return maxVersion; }

}  // namespace zrb::io
