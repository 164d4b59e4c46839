#pragma once
// Names one setting in a security context's settings store: its value type and its name. A value
// type; copy it freely between threads.

#include <compare>
#include <string>

namespace quarn::io {

class SettingIdentifier {
 public:
  enum Type : int {
    kString = 0,  // a text value (token fingerprints bound to a name)
  };

  // Raises quarn::exception::IllegalArgumentException for an unknown type or an empty name.
  SettingIdentifier(int type, std::string name);

  Type getType() const { return type_; }
  const std::string& getName() const { return name_; }

  friend bool operator==(const SettingIdentifier&, const SettingIdentifier&) = default;
  friend auto operator<=>(const SettingIdentifier&, const SettingIdentifier&) = default;

 private:
  Type type_;
  std::string name_;
};

}  // namespace quarn::io
