/*
 * Keeps each setting as one object in the shared object storage, named by its type number and
 * name, holding a marker, one type byte and then the value text. storeSetting builds that layout
 * and stores it through a memory reader. getSetting reads it back, checks the marker and the type
 * byte, and rebuilds a string setting from the remaining bytes.
 */
#include "quarn/secureio/storage/SettingsStore.h"

#include <algorithm>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/ReaderFactory.h"

namespace quarn::secureio::storage {

namespace {

constexpr std::string_view kMagic = "QST1";
constexpr const char* kCategory = "quarn.settings";

// The name is the type's integer value, a colon and the setting name: type 3 and name "proxy" give
// "3:proxy". Two settings with the same name but different types are therefore stored apart.
io::StorageObjectIdentifier objectIdentifier(const io::SettingIdentifier& identifier) {
  return io::StorageObjectIdentifier(
      kCategory,
      std::to_string(static_cast<int>(identifier.getType())) + ":" + identifier.getName());
}

}  // namespace

std::shared_ptr<io::Setting> SettingsStore::getSetting(const io::SettingIdentifier& identifier) {
  const auto reader = objects_->open(objectIdentifier(identifier));
  // A missing object means the setting was never stored, so this returns null rather than
  // throwing.
  if (!reader) return nullptr;
  const base::SecureBytes bytes = reader->readAll();
  // The size is checked first so that std::equal and the type byte stay inside bytes. A stored
  // type that differs from the requested one also counts as damage.
  if (bytes.size() < kMagic.size() + 1 ||
      !std::equal(kMagic.begin(), kMagic.end(), bytes.begin()) ||
      bytes[kMagic.size()] != static_cast<unsigned char>(identifier.getType())) {
    throw exception::IOException("Stored setting '" + identifier.getName() + "' is damaged");
  }
  // The value starts at offset 5, after the 4-byte marker and the type byte. It may be empty.
  const std::string value(bytes.begin() + static_cast<std::ptrdiff_t>(kMagic.size() + 1),
                          bytes.end());
  return io::Setting::createStringSetting(identifier.getName(), value);
}

void SettingsStore::storeSetting(const std::shared_ptr<io::Setting>& setting) {
  if (!setting) throw exception::IllegalArgumentException("Setting is null");
  const auto& identifier = setting->getIdentifier();
  const std::string& value = setting->getStringValue();
  base::SecureBytes bytes(kMagic.begin(), kMagic.end());
  // getSetting compares with the same one-byte cast, so the two sides always agree.
  bytes.push_back(static_cast<unsigned char>(identifier.getType()));
  bytes.insert(bytes.end(), value.begin(), value.end());
  objects_->store(objectIdentifier(identifier),
                  io::ReaderFactory::createMemoryReader(std::move(bytes)));
}

}  // namespace quarn::secureio::storage
