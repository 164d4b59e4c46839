#include "vyt/config/VYTServerConfigJSON.h"

#include <string_view>

#include "shared/config/ConfigMemberReader.h"
#include "shared/config/ConfigSectionWriter.h"

namespace vyt::config {

namespace {

using zrb::config::ConfigMemberReader;

constexpr std::string_view kReadWriteTimeout = "readWriteTimeoutInMilliseconds";
constexpr std::string_view kConnectionReadWriteTimeout = "connectionReadWriteTimeoutInMilliseconds";

}  // namespace

VYTServerConfigData tag_invoke(boost::json::value_to_tag<VYTServerConfigData>,
                               const boost::json::value& value) {
  VYTServerConfigData data;
  const boost::json::object* object =
      ConfigMemberReader::asRecordObject(value, "VYTServerConfigData");
  if (object == nullptr) return data;
  ConfigMemberReader::readUInt64(*object, kReadWriteTimeout, data.readWriteTimeout);
  ConfigMemberReader::readUInt64(*object, kConnectionReadWriteTimeout,
                                 data.connectionReadWriteTimeout);
  return data;
}

void tag_invoke(boost::json::value_from_tag, boost::json::value& target,
                const VYTServerConfigData& data) {
  boost::json::object& object = zrb::config::sectionObject(target);
  if (data.readWriteTimeout) object[kReadWriteTimeout] = *data.readWriteTimeout;
  if (data.connectionReadWriteTimeout) {
    object[kConnectionReadWriteTimeout] = *data.connectionReadWriteTimeout;
  }
}

void addTimeouts(boost::json::object& object, const VYTServerConfig& config) {
  if (const auto& timeout = config.getReadWriteTimeoutOptional()) {
    object[kReadWriteTimeout] = *timeout;
  }
  if (const auto& timeout = config.getConnectionReadWriteTimeoutOptional()) {
    object[kConnectionReadWriteTimeout] = *timeout;
  }
}

}  // namespace vyt::config
