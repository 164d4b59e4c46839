/*
 * Defines the portal's configuration answer: the response base checks plus an optional "port",
 * with a getter that requires the port and a setter that writes it.
 */
#include "vyt/io/ConfigJSONResponseVYT.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

#include "shared/exception/IllegalStateException.h"
#include "shared/io/JSONValidators.h"

namespace zrb::io::vyt {

namespace {
constexpr const char* kPortKey = "port";
constexpr std::uint64_t kMaxPort = 65535;
}  // namespace

ConfigJSONResponseVYT::ConfigJSONResponseVYT()
    : JSONResponseObject(mainObjectName(), supportedVersion()) {}

ConfigJSONResponseVYT::~ConfigJSONResponseVYT() = default;

const std::string& ConfigJSONResponseVYT::mainObjectName() {
  static const std::string name = "configResponse";
  return name;
}

void ConfigJSONResponseVYT::validate(const boost::json::object& mainObject) const {
  JSONResponseObject::validate(mainObject);
  // Only a present port is range-checked, because a response may omit it; 70000 fails here, 0
  // passes.
  if (mainObject.contains(kPortKey)) {
    getUInt64InRange(getMainObjectName(), mainObject, kPortKey, 0, kMaxPort);
  }
}

void ConfigJSONResponseVYT::onLoaded() {}

std::uint16_t ConfigJSONResponseVYT::getPort() const {
  const boost::json::value* port = mainObject().if_contains(kPortKey);
  if (port == nullptr) {
    throw exception::IllegalStateException("Port is not specified in the config response");
  }
  // The library's checked conversion: a value that is no 16-bit integer raises.
  return boost::json::value_to<std::uint16_t>(*port);
}

// A std::uint16_t can only hold 0 to 65535, so any port written here passes the range check in
// validate.
void ConfigJSONResponseVYT::setPort(std::uint16_t port) { mainObject()[kPortKey] = port; }

}  // namespace zrb::io::vyt
