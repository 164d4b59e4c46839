/*
 * Converts a ZRBSystemInformation to and from the response's "systemInformation" object, which
 * holds one key per reported item. setSystemInformation writes only the items whose flag is set.
 * getSystemInformation reads back every item key present and rebuilds the flag word from which
 * keys appear. validate checks the type and range of each present key and accepts missing ones.
 * The three helpers each switch over the item, so every item needs a case in writeItem, readItem
 * and validateItem.
 */
#include "shared/io/SystemInformationJSONResponse.h"

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>
#include <limits>
#include <string_view>

#include "shared/exception/IllegalArgumentException.h"
#include "shared/io/JSONValidators.h"
#include "shared/io/SystemInformationItem.h"

namespace zrb::io {
namespace {

constexpr std::string_view kSystemInformationKey = "systemInformation";
// The upper bound for the two period items matches the uint32 conversion in readItem, so a
// validated value always converts.
constexpr std::uint64_t kMaxPeriodSeconds = std::numeric_limits<std::uint32_t>::max();
// 9999-12-31T23:59:59Z: the latest time a certificate expiry is reported as.
constexpr std::uint64_t kMaxTimestampSeconds = 253402300799;

// The time items carry whole seconds since the epoch.
std::int64_t toSeconds(quarn::base::TimeStamp stamp) { return stamp.getSecondsFromEpochStart(); }

void writeItem(boost::json::object& items, SystemInformationItem item,
               const ZRBSystemInformation& information) {
  // operator[] inserts the key with a null value before the switch assigns it, so an item without
  // a case would still appear, as null.
  boost::json::value& value = items[itemName(item)];
  switch (item) {
    case SystemInformationItem::kLog:
      value = information.getLog();
      break;
    case SystemInformationItem::kCurrentUserCount:
      value = information.getCurrentUserCount();
      break;
    case SystemInformationItem::kZrbVersion:
      value = information.getVersion();
      break;
    case SystemInformationItem::kIoLog:
      value = information.getIoLog();
      break;
    case SystemInformationItem::kAclExpirationTimeoutSeconds:
      value = information.getAclExpirationTimeoutSeconds();
      break;
    case SystemInformationItem::kAclUpdatePeriodSeconds:
      value = information.getAclUpdatePeriodSeconds();
      break;
    case SystemInformationItem::kSigningCertExpiration:
      // Expiry times are written as signed whole seconds since the epoch; readItem turns them back
      // with TimeStamp::fromSeconds.
      value = toSeconds(information.getSigningCertExpiration());
      break;
    case SystemInformationItem::kKvrApiListenerCertExpiration:
      value = toSeconds(information.getKvrApiListenerCertExpiration());
      break;
  }
}

void readItem(const boost::json::value& value, SystemInformationItem item,
              ZRBSystemInformation& information) {
  using boost::json::value_to;
  switch (item) {
    case SystemInformationItem::kLog:
      information.setLog(value_to<std::string>(value));
      break;
    case SystemInformationItem::kCurrentUserCount:
      // The value_to conversions here throw when a value has the wrong type or range, which
      // validateItem is there to rule out first.
      information.setCurrentUserCount(value_to<std::uint64_t>(value));
      break;
    case SystemInformationItem::kZrbVersion:
      information.setVersion(value_to<std::string>(value));
      break;
    case SystemInformationItem::kIoLog:
      information.setIoLog(value_to<std::string>(value));
      break;
    case SystemInformationItem::kAclExpirationTimeoutSeconds:
      information.setAclExpirationTimeoutSeconds(value_to<std::uint32_t>(value));
      break;
    case SystemInformationItem::kAclUpdatePeriodSeconds:
      information.setAclUpdatePeriodSeconds(value_to<std::uint32_t>(value));
      break;
    case SystemInformationItem::kSigningCertExpiration:
      information.setSigningCertExpiration(
          quarn::base::TimeStamp::fromSeconds(value_to<std::int64_t>(value)));
      break;
    case SystemInformationItem::kKvrApiListenerCertExpiration:
      information.setKvrApiListenerCertExpiration(
          quarn::base::TimeStamp::fromSeconds(value_to<std::int64_t>(value)));
      break;
  }
}

void validateItem(const std::string& name, const boost::json::object& items,
                  SystemInformationItem item) {
  const std::string_view key = itemName(item);
  switch (item) {
    case SystemInformationItem::kLog:
    case SystemInformationItem::kZrbVersion:
    case SystemInformationItem::kIoLog:
      getString(name, items, key);
      break;
    case SystemInformationItem::kCurrentUserCount:
      getUInt64(name, items, key);
      break;
    case SystemInformationItem::kAclExpirationTimeoutSeconds:
    case SystemInformationItem::kAclUpdatePeriodSeconds:
      // The lower bound of 1 rejects a zero period.
      getUInt64InRange(name, items, key, 1, kMaxPeriodSeconds);
      break;
    case SystemInformationItem::kSigningCertExpiration:
    case SystemInformationItem::kKvrApiListenerCertExpiration:
      // Accepts 0 up to kMaxTimestampSeconds inclusive.
      getUInt64InRange(name, items, key, 0, kMaxTimestampSeconds);
      break;
  }
}

}  // namespace

// A fresh response holds an empty object, so reading it gives flags 0.
SystemInformationJSONResponse::SystemInformationJSONResponse()
    : JSONResponseObject(mainObjectName(), supportedVersion()) {
  mainObject()[kSystemInformationKey] = boost::json::object();
}

SystemInformationJSONResponse::~SystemInformationJSONResponse() = default;

const std::string& SystemInformationJSONResponse::mainObjectName() {
  static const std::string name = "systemInformationResponse";
  return name;
}

void SystemInformationJSONResponse::validate(const boost::json::object& mainObject) const {
  JSONResponseObject::validate(mainObject);
  const boost::json::object& items =
      getObject(getMainObjectName(), mainObject, kSystemInformationKey);
  // Absent items are allowed, and keys that name no item are neither checked nor read.
  for (const SystemInformationItem item : kSystemInformationItemOrder) {
    if (items.contains(itemName(item))) {
      validateItem(getMainObjectName(), items, item);
    }
  }
}

void SystemInformationJSONResponse::onLoaded() {}

void SystemInformationJSONResponse::setSystemInformation(
    const std::shared_ptr<const ZRBSystemInformation>& information) {
  // The check comes before any change, so a null argument leaves the document as it was.
  if (!information) {
    throw exception::IllegalArgumentException(
        "cannot set null ZRBSystemInformation to system information json response");
  }
  // A fresh object replaces the old one as a whole, so an item reported by an earlier call but no
  // longer flagged disappears.
  boost::json::object items;
  for (const SystemInformationItem item : kSystemInformationItemOrder) {
    if (information->hasFlag(item)) {
      writeItem(items, item, *information);
    }
  }
  mainObject()[kSystemInformationKey] = std::move(items);
}

std::shared_ptr<ZRBSystemInformation> SystemInformationJSONResponse::getSystemInformation() const {
  auto information = std::make_shared<ZRBSystemInformation>();
  // This relies on "systemInformation" being present and an object, as the constructor and
  // validate ensure.
  const boost::json::object& items = mainObject().at(kSystemInformationKey).as_object();
  std::uint32_t flags = 0;
  for (const SystemInformationItem item : kSystemInformationItemOrder) {
    if (const boost::json::value* value = items.if_contains(itemName(item))) {
      readItem(*value, item, *information);
      // Flags come only from which keys are present. Example: a document with "LOG" and "IO_LOG"
      // gives flags 1|8 = 9.
      flags |= itemBit(item);
    }
  }
  information->setFlags(flags);
  return information;
}

}  // namespace zrb::io
