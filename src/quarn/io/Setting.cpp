#include "quarn/io/Setting.h"

#include "quarn/exception/Exceptions.h"

namespace quarn::io {

std::shared_ptr<Setting> Setting::createStringSetting(const std::string& name,
                                                      const std::string& value) {
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<Setting>(
      new Setting(SettingIdentifier(SettingIdentifier::kString, name), value));
}

}  // namespace quarn::io
