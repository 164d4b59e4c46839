#pragma once
// Outside text (names from a portal document) as it may appear inside one log line: control
// characters, which could end the line or forge another, become \xNN escapes. Stateless; any
// thread.

#include <string>
#include <string_view>

namespace zrb::acl {

std::string printableLogText(std::string_view text);

}  // namespace zrb::acl
