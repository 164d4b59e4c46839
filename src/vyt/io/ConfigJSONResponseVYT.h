#pragma once
// The portal's configuration answer: {"configResponse": {"version": 2, "success": ...,
// "message": ..., "port": <client port>}}, "port" optional. Same threading rules as
// JSONObjectBase.

#include <cstdint>
#include <string>

#include "shared/io/JSONResponseObject.h"

namespace zrb::io::vyt {

class ConfigJSONResponseVYT : public JSONResponseObject {
 public:
  ConfigJSONResponseVYT();
  ~ConfigJSONResponseVYT() override;

  static const std::string& mainObjectName();
  static constexpr std::uint64_t supportedVersion() { return 2; }

  // The response checks, then, when present, "port" an integer from 0 to 65535. Whether the port
  // suits a gateway is the configuration's check.
  void validate(const boost::json::object& mainObject) const override;
  void onLoaded() override;

  // Absent: zrb::exception::IllegalStateException "Port is not specified in the config
  // response".
  std::uint16_t getPort() const;
  void setPort(std::uint16_t port);
};

}  // namespace zrb::io::vyt
