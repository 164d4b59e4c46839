#pragma once
// One named value of a security context's settings store. Immutable; shared between threads.

#include <memory>
#include <string>

#include "quarn/io/SettingIdentifier.h"

namespace quarn::io {

class Setting {
 public:
  // A setting of type SettingIdentifier::kString. Raises IllegalArgumentException for an empty
  // name.
  static std::shared_ptr<Setting> createStringSetting(const std::string& name,
                                                      const std::string& value);

  const SettingIdentifier& getIdentifier() const { return identifier_; }
  const std::string& getName() const { return identifier_.getName(); }
  // The value of a string setting.
  const std::string& getStringValue() const { return value_; }

 private:
  Setting(SettingIdentifier identifier, std::string value)
      : identifier_(std::move(identifier)), value_(std::move(value)) {}

  const SettingIdentifier identifier_;
  const std::string value_;
};

}  // namespace quarn::io
