/*
 * Converts the seven portal-client keys between JSON and the raw record, and writes a validated
 * configuration back to JSON. Reading goes through ConfigMemberReader, which leaves unconvertible
 * keys absent. Both writers add keys to the section object of the target through sectionObject and
 * emit only what is present. The one exception is the validated writer, which always writes the
 * URL, a key reference and the ACL interval.
 */
#include "shared/config/KVRClientConfigJSON.h"

#include <string_view>

#include "shared/config/ConfigMemberReader.h"
#include "shared/config/ConfigSectionWriter.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::config {

namespace {

using R = ConfigMemberReader;

constexpr std::string_view kKvrUrl = "KVRUrl";
constexpr std::string_view kPublicKeyInline = "KVRPublicKeyInline";
constexpr std::string_view kPublicKeyPath = "KVRPublicKeyPath";
constexpr std::string_view kACLExpirationInterval = "ACLExpirationIntervalInSeconds";
constexpr std::string_view kUpdateInterval = "KVRUpdateIntervalInSeconds";
constexpr std::string_view kReadWriteTimeout = "KVRReadWriteTimeoutInMilliseconds";
constexpr std::string_view kLogCapacity = "logCapacityInLines";

}  // namespace

KVRClientConfigData tag_invoke(boost::json::value_to_tag<KVRClientConfigData>,
                               const boost::json::value& value) {
  KVRClientConfigData data;
  // A null result means the value was no object. The record then goes back with every member
  // absent.
  const boost::json::object* object = R::asRecordObject(value, "KVRClientConfigData");
  if (object == nullptr) return data;
  R::readString(*object, kKvrUrl, data.kvrUrl);
  R::readString(*object, kPublicKeyInline, data.publicKeyInline);
  R::readString(*object, kPublicKeyPath, data.publicKeyPath);
  R::readUInt64(*object, kACLExpirationInterval, data.aclExpirationInterval);
  R::readUInt64(*object, kUpdateInterval, data.updateInterval);
  R::readUInt64(*object, kReadWriteTimeout, data.readWriteTimeout);
  // Read as 64 bits even though the configuration stores 32 bits. The range is left to the checks.
  R::readUInt64(*object, kLogCapacity, data.logCapacity);
  return data;
}

void tag_invoke(boost::json::value_from_tag, boost::json::value& target,
                const KVRClientConfigData& data) {
  boost::json::object& object = sectionObject(target);
  if (data.kvrUrl) object[kKvrUrl] = *data.kvrUrl;
  // When the record has both an inline key and a path, only the inline key is written, so a round
  // trip drops the path.
  if (data.publicKeyInline) {
    object[kPublicKeyInline] = *data.publicKeyInline;
  } else if (data.publicKeyPath) {
    object[kPublicKeyPath] = *data.publicKeyPath;
  }
  if (data.aclExpirationInterval) object[kACLExpirationInterval] = *data.aclExpirationInterval;
  if (data.updateInterval) object[kUpdateInterval] = *data.updateInterval;
  if (data.readWriteTimeout) object[kReadWriteTimeout] = *data.readWriteTimeout;
  if (data.logCapacity) object[kLogCapacity] = *data.logCapacity;
}

void tag_invoke(boost::json::value_from_tag, boost::json::value& target,
                const KVRClientConfig& config) {
  boost::json::object& object = sectionObject(target);
  object[kKvrUrl] = config.getKvrUrl();
  // With no key file named, the loaded key is encoded back to text. A configuration made without
  // the key and with no path raises here through getSignaturePublicKey.
  if (config.getPublicKeyPath()) {
    object[kPublicKeyPath] = *config.getPublicKeyPath();
  } else {
    object[kPublicKeyInline] = zrb::io::QuarnUtil::encodePublicKey(config.getSignaturePublicKey());
  }
  object[kACLExpirationInterval] = config.getACLExpirationInterval();
  // Only intervals and capacities that were actually read are written, so the getters' defaults
  // stay implicit.
  if (const auto interval = config.getUpdateIntervalOptional()) {
    object[kUpdateInterval] = *interval;
  }
  if (const auto timeout = config.getReadWriteTimeoutOptional()) {
    object[kReadWriteTimeout] = *timeout;
  }
  if (const auto& capacity = config.getLogCapacityOptional()) object[kLogCapacity] = *capacity;
}

}  // namespace zrb::config
