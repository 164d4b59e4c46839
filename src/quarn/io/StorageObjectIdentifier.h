#pragma once
// Names one object in a security context's object storage: a category ("cfg") and a name within
// it ("quarn_gw_acl_cache"). A value type; copy it freely between threads.
//
// Both strings are kept exactly as given, so any bytes may appear in them; the storage derives
// its file names from them (they never become paths themselves).

#include <compare>
#include <string>

namespace quarn::io {

class StorageObjectIdentifier {
 public:
  StorageObjectIdentifier(std::string category, std::string name)
      : category_(std::move(category)), name_(std::move(name)) {}

  const std::string& getCategory() const { return category_; }
  const std::string& getName() const { return name_; }

  // The unambiguous byte form of the pair: each string preceded by its length as four
  // big-endian bytes, so that ("ab", "c") and ("a", "bc") differ. The storage hashes it for the
  // object's file name and authenticates it with the object's contents.
  std::string encode() const;

  friend bool operator==(const StorageObjectIdentifier&, const StorageObjectIdentifier&) = default;
  friend auto operator<=>(const StorageObjectIdentifier&, const StorageObjectIdentifier&) = default;

 private:
  std::string category_;
  std::string name_;
};

}  // namespace quarn::io
