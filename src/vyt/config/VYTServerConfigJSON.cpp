/*
 * Converts the gateway's server settings between JSON and the raw record, and writes a validated
 * configuration's values back out. The two time limits are handled one by one. The four connection
 * caps go through a table of key and member pointer, so reading and writing visit them in the same
 * order. Reading is lenient: a value that is no object gives a record with every member empty.
 * Writing adds only members that hold a value, so an unset setting leaves no key behind.
 */
#include "vyt/config/VYTServerConfigJSON.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "shared/config/ConfigMemberReader.h"
#include "shared/config/ConfigSectionWriter.h"

namespace vyt::config {

namespace {

using zrb::config::ConfigMemberReader;

constexpr std::string_view kReadWriteTimeout = "readWriteTimeoutInMilliseconds";
constexpr std::string_view kConnectionReadWriteTimeout = "connectionReadWriteTimeoutInMilliseconds";
constexpr std::string_view kMaximumClientConnections = "maximumClientConnections";
constexpr std::string_view kMaximumClientConnectionsPerUser = "maximumClientConnectionsPerUser";
constexpr std::string_view kMaximumPortalConnections = "maximumPortalConnections";
constexpr std::string_view kMaximumPortalConnectionsPerSource = "maximumPortalConnectionsPerSource";

// The connection caps of the raw record, in the order they are written.
struct CapMember {
  std::string_view key;
  // Pointer to the optional member, applied as data.*member so one loop serves all four caps.
  std::optional<std::uint64_t> VYTServerConfigData::*member;
};
constexpr CapMember kCapMembers[] = {
    {kMaximumClientConnections, &VYTServerConfigData::maximumClientConnections},
    {kMaximumClientConnectionsPerUser, &VYTServerConfigData::maximumClientConnectionsPerUser},
    {kMaximumPortalConnections, &VYTServerConfigData::maximumPortalConnections},
    {kMaximumPortalConnectionsPerSource, &VYTServerConfigData::maximumPortalConnectionsPerSource},
};

}  // namespace

VYTServerConfigData tag_invoke(boost::json::value_to_tag<VYTServerConfigData>,
                               const boost::json::value& value) {
  VYTServerConfigData data;
  const boost::json::object* object =
      ConfigMemberReader::asRecordObject(value, "VYTServerConfigData");
  if (object == nullptr) return data;
  // data starts with every member empty, so a key the reader does not fill stays absent in the
  // result.
  ConfigMemberReader::readUInt64(*object, kReadWriteTimeout, data.readWriteTimeout);
  ConfigMemberReader::readUInt64(*object, kConnectionReadWriteTimeout,
                                 data.connectionReadWriteTimeout);
  for (const CapMember& cap : kCapMembers) {
    ConfigMemberReader::readUInt64(*object, cap.key, data.*cap.member);
  }
  return data;
}

void tag_invoke(boost::json::value_from_tag, boost::json::value& target,
                const VYTServerConfigData& data) {
  boost::json::object& object = zrb::config::sectionObject(target);
  // object[key] = replaces a key of the same name and leaves every other key of the target object
  // in place.
  if (data.readWriteTimeout) object[kReadWriteTimeout] = *data.readWriteTimeout;
  if (data.connectionReadWriteTimeout) {
    object[kConnectionReadWriteTimeout] = *data.connectionReadWriteTimeout;
  }
  for (const CapMember& cap : kCapMembers) {
    // Empty caps write nothing; with only maximumClientConnections set to 50, the loop adds the
    // single key "maximumClientConnections": 50.
    if (const auto& value = data.*cap.member) object[cap.key] = *value;
  }
}

// Takes the six settings from the configuration's *Optional getters instead of a record; the
// lambda skips empty values the same way the loops above do.
void addTimeouts(boost::json::object& object, const VYTServerConfig& config) {
  if (const auto& timeout = config.getReadWriteTimeoutOptional()) {
    object[kReadWriteTimeout] = *timeout;
  }
  if (const auto& timeout = config.getConnectionReadWriteTimeoutOptional()) {
    object[kConnectionReadWriteTimeout] = *timeout;
  }
  const auto add = [&object](std::string_view key, const std::optional<std::uint64_t>& value) {
    if (value) object[key] = *value;
  };
  add(kMaximumClientConnections, config.getMaximumClientConnectionsOptional());
  add(kMaximumClientConnectionsPerUser, config.getMaximumClientConnectionsPerUserOptional());
  add(kMaximumPortalConnections, config.getMaximumPortalConnectionsOptional());
  add(kMaximumPortalConnectionsPerSource, config.getMaximumPortalConnectionsPerSourceOptional());
}

}  // namespace vyt::config
