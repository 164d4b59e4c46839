#pragma once
// The description of a security context, kept in a directory context as "context.json" and in
// memory for a volatile one: the format version, the scrypt parameters and salt of the key
// derivation, and the key check (a fixed label sealed with the derived key), which tells the
// right password from a wrong one without storing anything that reveals the key.
//
//   {"format":"quarn-security-context","version":1,
//    "kdf":{"algorithm":"scrypt","N":32768,"r":8,"p":1,"salt":"<Base64 of 16 bytes>"},
//    "keyCheck":"<Base64 of the sealed label>"}
//
// A value type; immutable once made. Internal to the storage.

#include <optional>
#include <string>
#include <vector>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/secureio/storage/KeyDerivation.h"

namespace quarn::secureio::storage {

class ContextDescriptor {
 public:
  static constexpr int kFormatVersion = 1;

  // A new description for `password` with a fresh random salt; `key` receives the derived key.
  static ContextDescriptor create(const base::SecureBytes& password, base::SecureBytes& key);

  // Raises IOException for text that is no description of this format (naming `source`).
  static ContextDescriptor fromJSON(const std::string& text, const std::string& source);
  std::string toJSON() const;

  // The storage key when `password` is the context's password, nothing otherwise.
  std::optional<base::SecureBytes> unlock(const base::SecureBytes& password) const;

 private:
  ContextDescriptor(ScryptParameters parameters, std::vector<unsigned char> salt,
                    std::vector<unsigned char> keyCheck)
      : parameters_(parameters), salt_(std::move(salt)), keyCheck_(std::move(keyCheck)) {}

  ScryptParameters parameters_;
  std::vector<unsigned char> salt_;
  std::vector<unsigned char> keyCheck_;
};

}  // namespace quarn::secureio::storage
