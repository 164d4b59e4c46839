#pragma once
// The gateway's answer to a system-information request: {"systemInformationResponse":
// {"version": 2, "success": ..., "message": ..., "systemInformation": {item name: value}}}.
// Same threading rules as JSONObjectBase.

#include <cstdint>
#include <memory>
#include <string>

#include "shared/io/JSONResponseObject.h"
#include "shared/io/ZRBSystemInformation.h"

namespace zrb::io {

class SystemInformationJSONResponse : public JSONResponseObject {
 public:
  SystemInformationJSONResponse();
  ~SystemInformationJSONResponse() override;

  static const std::string& mainObjectName();
  static constexpr std::uint64_t supportedVersion() { return 2; }

  // The response checks, then "systemInformation" an object whose known items hold values of
  // their kind and range. Unknown members are ignored.
  void validate(const boost::json::object& mainObject) const override;
  void onLoaded() override;

  // Replaces "systemInformation" with the items flagged in the record, in the documents' item
  // order. A null record throws zrb::exception::IllegalArgumentException.
  void setSystemInformation(const std::shared_ptr<const ZRBSystemInformation>& information);
  // The items present, converted back; a value that does not convert raises the JSON library's
  // conversion error.
  std::shared_ptr<ZRBSystemInformation> getSystemInformation() const;
};

}  // namespace zrb::io
