#pragma once
// Texts that come from clients (target hosts, the errors that quote them), as they may appear in
// a log line: control characters escaped, so that no client can end a line or forge another.

#include <string>
#include <string_view>

#include "shared/acl/LogText.h"

namespace zrb::core {

inline std::string logText(std::string_view clientText) {
  return acl::printableLogText(clientText);
}

}  // namespace zrb::core
