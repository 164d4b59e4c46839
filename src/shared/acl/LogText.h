#pragma once
// Outside text (names from a portal document, hosts from clients) as it may appear inside one log
// line: every byte that is not printable ASCII becomes a \xNN escape, so that no text can end the
// line, forge another or smuggle terminal controls and invalid UTF-8 into the log. Stateless; any
// thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace zrb::acl {

std::string printableLogText(std::string_view text);

// The same for at most the first `maxBytes` bytes of the text; a longer text is cut there and
// marked with "...[cut, N bytes]" (N its whole length), so that one outside text cannot make a
// log line as long as it likes.
std::string printableLogText(std::string_view text, std::size_t maxBytes);

}  // namespace zrb::acl
