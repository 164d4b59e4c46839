#pragma once
// The error document {"error": {"code": n, "message": text}} that either side sends instead of a
// response; it carries no "version". Same threading rules as JSONObjectBase.

#include <cstdint>
#include <string>

#include "shared/io/JSONObjectBase.h"

namespace zrb::io {

class JSONErrorObject : public JSONObjectBase {
 public:
  // "code" 0 and "message" "unknown error".
  JSONErrorObject();

  // "error": how a received text is recognised as an error document.
  static const std::string& mainObjectName();

  // "code" an unsigned integer, "message" a string.
  void validate(const boost::json::object& mainObject) const override;
  void onLoaded() override;

  // Raises boost::system::system_error when "code" holds no exact unsigned 64-bit number.
  std::uint64_t getCode() const;
  void setCode(std::uint64_t code);
  std::string getMessage() const;
  void setMessage(const std::string& message);
};

}  // namespace zrb::io
