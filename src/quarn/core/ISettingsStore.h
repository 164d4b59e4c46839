#pragma once
// Named settings of a security context, kept as objects in the context's storage, so they
// survive a restart of a directory context. Owned by the context; thread-safe.

#include <memory>

#include "quarn/io/Setting.h"
#include "quarn/io/SettingIdentifier.h"

namespace quarn::core {

class ISettingsStore {
 public:
  virtual ~ISettingsStore() = default;
  // The stored setting, or null when there is none. Raises IllegalStateException while the
  // context is not open, IOException when the stored setting is damaged.
  virtual std::shared_ptr<io::Setting> getSetting(const io::SettingIdentifier& identifier) = 0;
  // Replaces any setting with the same identifier. Raises IllegalArgumentException for a null
  // setting, IllegalStateException while the context is not open, IOException when writing fails.
  virtual void storeSetting(const std::shared_ptr<io::Setting>& setting) = 0;
};

}  // namespace quarn::core
