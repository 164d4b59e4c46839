#pragma once
// The status items that the portal can ask for. Each has a name, its key in the system-information
// documents, and one bit of a 32-bit flag word. Stateless; any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zrb::io {

enum class SystemInformationItem : std::uint32_t {
  kLog = 1,                           // "LOG"
  kZrbVersion = 2,                    // "ZRB_VERSION"
  kCurrentUserCount = 4,              // "CURRENT_USER_COUNT"
  kIoLog = 8,                         // "IO_LOG"
  kAclExpirationTimeoutSeconds = 16,  // "ACL_EXPIRATION_TIMEOUT_IN_SECONDS"
  kAclUpdatePeriodSeconds = 32,       // "ACL_UPDATE_PERIOD_IN_SECONDS"
  kSigningCertExpiration = 64,        // "TOLBE_SIGNING_CERT_EXPIRATION_TIMESTAMP_SECONDS"
  // "KVR_API_LISTENER_CERTIFICATE_EXPIRATION_TIMESTAMP_SECONDS"
  kKvrApiListenerCertExpiration = 128,
};

constexpr std::uint32_t itemBit(SystemInformationItem item) {
  return static_cast<std::uint32_t>(item);
}

// The order in which items are written into documents and filled in by the controller.
inline constexpr std::array<SystemInformationItem, 8> kSystemInformationItemOrder = {
    SystemInformationItem::kLog,
    SystemInformationItem::kCurrentUserCount,
    SystemInformationItem::kZrbVersion,
    SystemInformationItem::kIoLog,
    SystemInformationItem::kAclExpirationTimeoutSeconds,
    SystemInformationItem::kAclUpdatePeriodSeconds,
    SystemInformationItem::kSigningCertExpiration,
    SystemInformationItem::kKvrApiListenerCertExpiration,
};

// The name of an item, as written in the documents.
std::string_view itemName(SystemInformationItem item);
// The bit of the item with exactly that (case-sensitive) name; 0 for any other text.
std::uint32_t itemBitFromName(std::string_view name);
// The name of the item with exactly that bit; empty for 0, for combinations and for unknown bits.
std::string itemNameFromBit(std::uint32_t bit);

}  // namespace zrb::io
