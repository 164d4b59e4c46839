/*
 * Validates setting identifiers on construction, rejecting any type other than kString and any
 * empty name with IllegalArgumentException.
 */
#include "quarn/io/SettingIdentifier.h"

#include "quarn/exception/Exceptions.h"

namespace quarn::io {

namespace {

// Runs in the initializer list, so an unknown type throws before the name check.
SettingIdentifier::Type checkedType(int type) {
  if (type != SettingIdentifier::kString) {
    throw exception::IllegalArgumentException("Unknown setting type");
  }
  return static_cast<SettingIdentifier::Type>(type);
}

}  // namespace

SettingIdentifier::SettingIdentifier(int type, std::string name)
    : type_(checkedType(type)), name_(std::move(name)) {
  if (name_.empty()) throw exception::IllegalArgumentException("Setting name cannot be empty");
}

}  // namespace quarn::io
