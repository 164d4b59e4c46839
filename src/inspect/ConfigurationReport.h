#pragma once
// The inspector's report of a gateway: the main settings of its configuration, then the ACL that
// the daemon cached in its server state storage, every line through the logger. Reading only:
// the storage is loaded and opened, never created or written.
//
// Stateless functions on the caller's thread.

#include <cstdint>
#include <string>
#include <vector>

#include "vyt/config/VYTServerConfig.h"

namespace zrb::inspect {

// How the report ended, for the program's exit code.
enum class ReportOutcome {
  kComplete,          // everything reported, including "no storage yet" and "no cached ACL"
  kStorageNotOpened,  // the storage password did not open the storage
};

// Logs the report. Failures to load the storage or to read the cached ACL are raised; a wrong
// storage password is logged and returned.
ReportOutcome dumpConfiguration(const vyt::config::VYTServerConfig& config);

// "all" for the single port 0; else every port followed by one blank.
std::string formatPorts(const std::vector<std::uint16_t>& ports);

}  // namespace zrb::inspect
