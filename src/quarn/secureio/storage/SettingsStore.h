#pragma once
// The settings store of a security context: each setting one object of the category
// "quarn.settings", named "<type>:<name>", holding
//   "QST1" | type (1 byte) | value bytes.
// Thread-safe (the object storage is).

#include <memory>

#include "quarn/core/IObjectStorage.h"
#include "quarn/core/ISettingsStore.h"

namespace quarn::secureio::storage {

class SettingsStore final : public core::ISettingsStore {
 public:
  explicit SettingsStore(std::shared_ptr<core::IObjectStorage> objects)
      : objects_(std::move(objects)) {}

  std::shared_ptr<io::Setting> getSetting(const io::SettingIdentifier& identifier) override;
  void storeSetting(const std::shared_ptr<io::Setting>& setting) override;

 private:
  // Shared with the context's storage and the other stores.
  const std::shared_ptr<core::IObjectStorage> objects_;
};

}  // namespace quarn::secureio::storage
