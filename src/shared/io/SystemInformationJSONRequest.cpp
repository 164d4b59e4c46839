/*
 * Builds and reads the request document, whose "content" array lists item names.
 * getRequestedInformation folds the names into a flag word. setRequestedInformation writes a flag
 * word back as names.
 */
#include "shared/io/SystemInformationJSONRequest.h"

#include <boost/json/value.hpp>
#include <string_view>

#include "shared/io/JSONValidators.h"
#include "shared/io/SystemInformationItem.h"

namespace zrb::io {
namespace {

constexpr std::string_view kContentKey = "content";

}  // namespace

SystemInformationJSONRequest::SystemInformationJSONRequest()
    : JSONVersionableObject(mainObjectName(), supportedVersion()) {
  // Starting with an empty array means a fresh request asks for nothing, and
  // getRequestedInformation returns 0 for it.
  mainObject()[kContentKey] = boost::json::array();
}

SystemInformationJSONRequest::~SystemInformationJSONRequest() = default;

const std::string& SystemInformationJSONRequest::mainObjectName() {
  static const std::string name = "systemInformationRequest";
  return name;
}

void SystemInformationJSONRequest::validate(const boost::json::object& mainObject) const {
  JSONVersionableObject::validate(mainObject);
  checkArrayOfStrings(getMainObjectName(), getArray(getMainObjectName(), mainObject, kContentKey),
                      kContentKey);
}

// Nothing to derive on load, because the flag word is computed from "content" each time it is
// asked for.
void SystemInformationJSONRequest::onLoaded() {}

std::uint32_t SystemInformationJSONRequest::getRequestedInformation() const {
  std::uint32_t flags = 0;
  // Non-string entries are skipped, and unknown names add 0. Repeated names OR the same bit again.
  // Example: ["IO_LOG", "LOG", "X", "LOG"] gives 8|1 = 9.
  for (const boost::json::value& name : mainObject().at(kContentKey).as_array()) {
    if (const boost::json::string* text = name.if_string()) {
      flags |= itemBitFromName(*text);
    }
  }
  return flags;
}

// Example: flags 9|256 write ["LOG", "IO_LOG"]; bit 256 matches no item and is dropped.
void SystemInformationJSONRequest::setRequestedInformation(std::uint32_t flags) {
  boost::json::array content;
  for (const SystemInformationItem item : kSystemInformationItemOrder) {
    if ((flags & itemBit(item)) != 0) {
      content.emplace_back(itemName(item));
    }
  }
  mainObject()[kContentKey] = std::move(content);
}

}  // namespace zrb::io
