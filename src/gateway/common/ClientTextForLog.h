#pragma once
// Texts that come from clients (target hosts, the errors that quote them), as they may appear in
// a log line: every byte that is not printable ASCII escaped, so that no client can end a line or
// forge another, and cut to kMaximumLoggedClientText bytes, so that a client naming long hosts
// cannot make the log grow faster than it sends.

#include <cstddef>
#include <string>
#include <string_view>

#include "shared/acl/LogText.h"

namespace zrb::core {

// A host name has at most 253 bytes; an error that quotes one whole still fits.
inline constexpr std::size_t kMaximumLoggedClientText = 320;

inline std::string clientTextForLog(std::string_view clientText) {
  return acl::printableLogText(clientText, kMaximumLoggedClientText);
}

}  // namespace zrb::core
