/*
 * Maps each status item to its document name and back. Both reverse lookups scan
 * kSystemInformationItemOrder and compare against itemName and itemBit, so they always agree with
 * the forward mapping.
 */
#include "shared/io/SystemInformationItem.h"

namespace zrb::io {

// The switch has no default, so a value outside the eight enumerators falls through to the empty
// return below.
std::string_view itemName(SystemInformationItem item) {
  switch (item) {
    case SystemInformationItem::kLog:
      return "LOG";
    case SystemInformationItem::kZrbVersion:
      return "ZRB_VERSION";
    case SystemInformationItem::kCurrentUserCount:
      return "CURRENT_USER_COUNT";
    case SystemInformationItem::kIoLog:
      return "IO_LOG";
    case SystemInformationItem::kAclExpirationTimeoutSeconds:
      return "ACL_EXPIRATION_TIMEOUT_IN_SECONDS";
    case SystemInformationItem::kAclUpdatePeriodSeconds:
      return "ACL_UPDATE_PERIOD_IN_SECONDS";
    case SystemInformationItem::kSigningCertExpiration:
      return "TOLBE_SIGNING_CERT_EXPIRATION_TIMESTAMP_SECONDS";
    case SystemInformationItem::kKvrApiListenerCertExpiration:
      return "KVR_API_LISTENER_CERTIFICATE_EXPIRATION_TIMESTAMP_SECONDS";
  }
  return {};
}

// The comparison is exact: "IO_LOG" gives 8, while "io_log" or " IO_LOG" give 0.
std::uint32_t itemBitFromName(std::string_view name) {
  for (const SystemInformationItem item : kSystemInformationItemOrder) {
    if (itemName(item) == name) {
      return itemBit(item);
    }
  }
  return 0;
}

// A combined word such as 3 (LOG|ZRB_VERSION) equals no single item's bit, so it gives the empty
// text, as 0 does.
std::string itemNameFromBit(std::uint32_t bit) {
  for (const SystemInformationItem item : kSystemInformationItemOrder) {
    if (itemBit(item) == bit) {
      return std::string(itemName(item));
    }
  }
  return {};
}

}  // namespace zrb::io
