#pragma once
// The status items that answer a system-information request, carried from the main controller,
// which fills the record, to the response document. An item counts as present only through its
// bit in the flag word; the setters of the item fields leave the flags alone. Plain record,
// created with shared ownership; filled by one thread, then only read.

#include <cstdint>
#include <string>
#include <utility>

#include "quarn/base/TimeStamp.h"
#include "shared/io/SystemInformationItem.h"

namespace zrb::io {

class ZRBSystemInformation {
 public:
  std::uint32_t getFlags() const { return flags; }
  void setFlags(std::uint32_t value) { flags = value; }
  // True when the flag word and `bit` share a set bit.
  bool hasFlag(std::uint32_t bit) const { return (flags & bit) != 0; }
  bool hasFlag(SystemInformationItem item) const { return hasFlag(itemBit(item)); }

  const std::string& getLog() const { return log; }
  void setLog(const std::string& value) { log = value; }
  void setLog(std::string&& value) { log = std::move(value); }

  std::uint64_t getCurrentUserCount() const { return currentUserCount; }
  void setCurrentUserCount(std::uint64_t value) { currentUserCount = value; }

  const std::string& getVersion() const { return version; }
  void setVersion(const std::string& value) { version = value; }
  void setVersion(std::string&& value) { version = std::move(value); }

  const std::string& getIoLog() const { return ioLog; }
  void setIoLog(const std::string& value) { ioLog = value; }
  void setIoLog(std::string&& value) { ioLog = std::move(value); }

  std::uint64_t getAclExpirationTimeoutSeconds() const { return aclExpirationTimeoutSeconds; }
  void setAclExpirationTimeoutSeconds(std::uint64_t value) { aclExpirationTimeoutSeconds = value; }

  std::uint64_t getAclUpdatePeriodSeconds() const { return aclUpdatePeriodSeconds; }
  void setAclUpdatePeriodSeconds(std::uint64_t value) { aclUpdatePeriodSeconds = value; }

  quarn::base::TimeStamp getSigningCertExpiration() const { return signingCertExpiration; }
  void setSigningCertExpiration(quarn::base::TimeStamp value) { signingCertExpiration = value; }

  quarn::base::TimeStamp getKvrApiListenerCertExpiration() const {
    return kvrApiListenerCertExpiration;
  }
  void setKvrApiListenerCertExpiration(quarn::base::TimeStamp value) {
    kvrApiListenerCertExpiration = value;
  }

 private:
  std::uint32_t flags = 0;
  std::string log;
  std::uint64_t currentUserCount = 0;
  std::string version;
  std::string ioLog;
  std::uint64_t aclExpirationTimeoutSeconds = 0;
  std::uint64_t aclUpdatePeriodSeconds = 0;
  quarn::base::TimeStamp signingCertExpiration;
  quarn::base::TimeStamp kvrApiListenerCertExpiration;
};

}  // namespace zrb::io
