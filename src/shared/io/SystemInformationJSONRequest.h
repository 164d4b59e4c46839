#pragma once
// The portal's system-information request {"systemInformationRequest": {"version": 1,
// "content": [item names]}}. Texts in "content" that name no item are carried and ignored. Same
// threading rules as JSONObjectBase.

#include <cstdint>
#include <string>

#include "shared/io/JSONVersionableObject.h"

namespace zrb::io {

class SystemInformationJSONRequest : public JSONVersionableObject {
 public:
  SystemInformationJSONRequest();
  ~SystemInformationJSONRequest() override;

  static const std::string& mainObjectName();
  static constexpr std::uint64_t supportedVersion() { return 1; }

  // The version checks, then "content" an array of strings.
  void validate(const boost::json::object& mainObject) const override;
  void onLoaded() override;

  // The OR of the bits of the named items.
  std::uint32_t getRequestedInformation() const;
  // Replaces "content" with the names of the items whose bits are set, in the documents' item
  // order; other bits are ignored.
  void setRequestedInformation(std::uint32_t flags);
};

}  // namespace zrb::io
