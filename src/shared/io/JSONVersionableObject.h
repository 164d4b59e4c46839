#pragma once
// A document that carries a "version": written as the class's maximum version (or another one
// that setVersion accepted) and accepted when read from 1 up to that maximum. Same threading
// rules as JSONObjectBase.

#include <cstdint>
#include <string_view>

#include "shared/io/JSONObjectBase.h"

namespace zrb::io {

class JSONVersionableObject : public JSONObjectBase {
 public:
  JSONVersionableObject(std::string_view name, std::uint64_t maxVersion);

  // The base checks, then "version" an unsigned integer, then validateVersion.
  void validate(const boost::json::object& mainObject) const override;
  // Accepts 1 to maxVersion; throws zrb::exception::UnsupportedVersionException otherwise.
  virtual void validateVersion(std::uint64_t version) const;

  // Raises boost::system::system_error when "version" holds no exact unsigned 64-bit number.
  std::uint64_t getVersion() const;
  // validateVersion first, so a refused version leaves the document unchanged.
  void setVersion(std::uint64_t version);
  // Throws UnsupportedVersionException "error validating <name> json: unsupported version <v>"
  // unless min <= version <= max. Does not log: the caller reports the version.
  void checkVersion(std::uint64_t version, std::uint64_t min, std::uint64_t max) const;
  std::uint64_t getMaxVersion() const;

 private:
  std::uint64_t maxVersion;
};

}  // namespace zrb::io
