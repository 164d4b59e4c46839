#pragma once
// A versioned response document: "version", then "success" (true) and "message" ("OK") ahead of
// the subclass's own members. Same threading rules as JSONObjectBase.

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/io/JSONVersionableObject.h"

namespace zrb::io {

class JSONResponseObject : public JSONVersionableObject {
 public:
  JSONResponseObject(std::string_view name, std::uint64_t maxVersion);

  // The version checks, then "success" a bool and "message" a string.
  void validate(const boost::json::object& mainObject) const override;

  bool isSuccessful() const;
  void setSuccessful(bool successful);
  std::string getMessage() const;
  void setMessage(const std::string& message);
  // "success" false and "message" in one call.
  void setFailure(const std::string& message);
};

}  // namespace zrb::io
